// Microphone access: the check of a stored grant at page start and the
// request made by the microphone screen's button.
import { removeLocal, writeLocal } from '../state/storage';
import { useStartupStore } from './startupStore';

/**
 * With a stored grant, follows the system's microphone permission: when it is
 * withdrawn the stored grant is dropped and the microphone screen returns.
 * Answers a function that stops following it.
 */
export function followMicPermission(): () => void {
  const startup = useStartupStore;
  if (startup.getState().micPermission !== 'granted') return () => {};
  const permissions = typeof navigator === 'undefined' ? undefined : navigator.permissions;
  if (!permissions || typeof permissions.query !== 'function') return () => {};
  let stopped = false;
  let status: PermissionStatus | undefined;
  const test = (state: PermissionState) => {
    if (stopped || (state !== 'denied' && state !== 'prompt')) return;
    removeLocal('ostrel_mic_granted');
    startup.getState().set({ micPermission: 'unknown' });
  };
  const onChange = () => status && test(status.state);
  permissions
    .query({ name: 'microphone' as PermissionName })
    .then((answer) => {
      if (stopped) return;
      status = answer;
      test(answer.state);
      answer.addEventListener('change', onChange);
    })
    .catch(() => {});
  return () => {
    stopped = true;
    status?.removeEventListener('change', onChange);
  };
}

/** Asks for an audio input stream and lets it go at once; the answer decides the screen. */
export async function requestMicrophone(): Promise<void> {
  const startup = useStartupStore.getState();
  startup.set({ micPermission: 'checking' });
  try {
    const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
    for (const track of stream.getTracks()) track.stop();
    startup.set({ micPermission: 'granted' });
    writeLocal('ostrel_mic_granted', 'true');
  } catch {
    startup.set({ micPermission: 'denied' });
  }
}
