// Effects of the live session at page start. (Filled in with the live session.)
export function usePipelineEvents(): void {}
export function useSessionSignInEffects(): void {}
export function useUnloadRequest(): void {}
