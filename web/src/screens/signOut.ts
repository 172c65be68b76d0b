// Signing out: both tokens are dropped here first (memory, session storage
// and auth.json), so nothing can sign the user back in even when the window
// closes at once; then, with the tokens they had, the open server sessions
// are stopped and the refresh token is revoked on the server. The client
// store is signed out by the caller.
import { apiRequest } from '../api/request';
import { clearTokens, tokens } from '../api/tokens';

export interface SignOutProgress {
  /** Resolves once the tokens are gone from this computer. */
  forgotten: Promise<void>;
  /** Resolves once the server has answered both requests (or they failed). */
  done: Promise<void>;
}

export function startSignOut(): SignOutProgress {
  const { accessToken, refreshToken } = tokens;
  const forgotten = clearTokens();
  const post = (path: string, body?: string) =>
    apiRequest(path, { method: 'POST', body, token: accessToken }, true).then(
      () => {},
      () => {},
    );
  // Independent requests: both go out at once, so a close that waits a short
  // while for them gives each the whole wait.
  const server = [post('/session/stop-all')];
  if (refreshToken) server.push(post('/auth/logout', JSON.stringify({ refresh_token: refreshToken })));
  const done = Promise.all([forgotten, ...server]).then(() => {});
  return { forgotten, done };
}

export function signOut(): Promise<void> {
  return startSignOut().done;
}
