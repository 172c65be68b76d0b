// Effects of the Saved tab at page start. (Filled in with saved conversations.)
export function useDownloadsPath(): void {}
export function useSavedSignInEffects(): void {}
