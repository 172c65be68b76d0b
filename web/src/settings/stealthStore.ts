// The stealth switch: kept in local storage and applied to the window by the
// shell at page start and at every change.
import { create } from 'zustand';
import { invokeCommand } from '../native';
import { useClientStore } from '../state/clientStore';
import { readLocal, writeLocal } from '../state/storage';

export interface StealthState {
  stealthOn: boolean;
}

export const useStealthStore = create<StealthState>()(() => ({ stealthOn: readLocal('ostrel_stealth') === '1' }));

export function setStealthOn(on: boolean): void {
  writeLocal('ostrel_stealth', on ? '1' : '0');
  useStealthStore.setState({ stealthOn: on });
}

/** Asks the shell to apply the setting; only a failed enable is reported. */
export async function applyStealth(on: boolean): Promise<void> {
  if (!invokeCommand) return;
  try {
    await invokeCommand(on ? 'enable_stealth_mode' : 'disable_stealth_mode');
  } catch {
    if (on) useClientStore.getState().setError("Couldn't enable stealth mode.");
  }
}
