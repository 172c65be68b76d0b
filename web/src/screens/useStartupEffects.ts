// Start-up effects of the root component.
import { useEffect } from 'preact/hooks';
import { startConnectionCheck } from './connectionCheck';
import { followMicPermission } from './microphone';
import { runSessionRestore } from './sessionRestore';
import { useStartupStore } from './startupStore';

export function useMicPermissionCheck(): void {
  useEffect(() => followMicPermission(), []);
}

export function useConnectionCheck(): void {
  useEffect(() => startConnectionCheck(), []);
}

export function useSessionRestore(): void {
  const connected = useStartupStore((s) => s.connected);
  useEffect(() => {
    if (connected) void runSessionRestore();
  }, [connected]);
}
