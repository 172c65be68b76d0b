// The access and refresh tokens: held in memory, mirrored in session storage
// (_t, _rt) and, for the refresh token, in auth.json.
import { saveRefreshToken } from '../native';

export const tokens: { accessToken: string | null; refreshToken: string | null } = {
  accessToken: null,
  refreshToken: null,
};

function readSession(key: string): string | null {
  try {
    return sessionStorage.getItem(key);
  } catch {
    return null;
  }
}

export function loadTokensFromSession(): void {
  tokens.accessToken = readSession('_t');
  tokens.refreshToken = readSession('_rt');
}

export function setTokens(access: string, refresh: string): void {
  tokens.accessToken = access;
  tokens.refreshToken = refresh;
  try {
    sessionStorage.setItem('_t', access);
    sessionStorage.setItem('_rt', refresh);
  } catch {
    // Memory still holds them.
  }
  void saveRefreshToken(refresh);
}

/** Drops both tokens; resolves once auth.json no longer holds the refresh token. */
export function clearTokens(): Promise<void> {
  tokens.accessToken = null;
  tokens.refreshToken = null;
  try {
    sessionStorage.removeItem('_t');
    sessionStorage.removeItem('_rt');
  } catch {
    // Nothing stored to remove.
  }
  return saveRefreshToken(null);
}
