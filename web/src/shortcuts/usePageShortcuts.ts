// The page's keyboard shortcuts. (Filled in with the page shortcuts.)
export function usePageKeys(): void {}
export function useStoredShortcutRegistration(): void {}
