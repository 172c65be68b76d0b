// Effects of the Settings from page start.
import { useEffect } from 'preact/hooks';
import { applyStealth, useStealthStore } from './stealthStore';

/** Applies the stealth setting at page start and at every change. */
export function useStealthSetting(): void {
  const stealthOn = useStealthStore((s) => s.stealthOn);
  useEffect(() => {
    void applyStealth(stealthOn);
  }, [stealthOn]);
}
