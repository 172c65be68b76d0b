// The global object the desktop shell injects before the page's scripts run.
export interface OstrelBridge {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  transformCallback(callback: (payload: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
  runCallback(id: number, payload: unknown): void;
}

declare global {
  interface Window {
    __OSTREL__?: OstrelBridge;
  }
}

export function bridge(): OstrelBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__OSTREL__;
}
