// Start-up effects of the root component. (Filled in with the start-up screens.)
export function useMicPermissionCheck(): void {}
export function useConnectionCheck(): void {}
export function useSessionRestore(): void {}
