// Signing out on the server: the open server sessions are stopped, the
// refresh token is revoked, and both tokens are dropped everywhere. The
// client store is signed out by the caller.
import { stopAllServerSessions } from '../api/endpoints';
import { apiRequest } from '../api/request';
import { clearTokens, tokens } from '../api/tokens';

export async function signOut(): Promise<void> {
  try {
    await stopAllServerSessions();
  } catch {
    // The server ends forgotten sessions on its own.
  }
  const refreshToken = tokens.refreshToken;
  if (refreshToken) {
    try {
      await apiRequest('/auth/logout', { method: 'POST', body: JSON.stringify({ refresh_token: refreshToken }) });
    } catch {
      // The token is dropped here either way.
    }
  }
  clearTokens();
}
