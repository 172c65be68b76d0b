// The Settings tab in an ordinary browser, without the desktop shell.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import { usePageStore } from '../state/pageStore';
import { AboutCard } from './AboutCard';
import { AudioModeCard } from './AudioModeCard';
import { StealthCard } from './StealthCard';
import { useStealthSetting } from './useSettingsEffects';

afterEach(() => cleanup());

function Stealth() {
  useStealthSetting();
  return <StealthCard />;
}

describe('outside the desktop shell', () => {
  it('shows the logs viewer\'s direct-mode texts', async () => {
    render(<AboutCard />);
    expect(screen.queryByText('Desktop app')).toBeNull();
    fireEvent.click(screen.getByText('View Logs'));
    await act(async () => {});
    expect(document.querySelector('[data-log-path]')!.textContent).toBe('(desktop app only)');
    expect(document.querySelector('[data-log-text]')!.textContent).toBe('Logs are only available in the desktop app.');
  });

  it('warns that stealth mode needs the desktop app and still stores the switch', () => {
    render(<Stealth />);
    expect(screen.getByText('⚠ Stealth mode only applies in the desktop app.')).toBeTruthy();
    fireEvent.click(screen.getByRole('switch'));
    expect(localStorage.getItem('ostrel_stealth')).toBe('1');
  });

  it('dims Local mode and ignores its clicks; a stored "local" still reads Cloud in About', () => {
    usePageStore.setState({ audioMode: 'local' });
    render(
      <>
        <AudioModeCard />
        <AboutCard />
      </>,
    );
    expect(screen.getByText('(Desktop app only)')).toBeTruthy();
    const local = screen.getAllByRole('radio').find((r) => r.textContent?.includes('Local'))!;
    expect(local.style.opacity).toBe('0.4');
    expect((local.querySelector('input') as HTMLInputElement).disabled).toBe(true);
    usePageStore.setState({ audioMode: 'cloud' });
    fireEvent.click(local);
    expect(usePageStore.getState().audioMode).toBe('cloud');
    usePageStore.setState({ audioMode: 'local' });
    expect(screen.getByText('Cloud')).toBeTruthy();
    expect(screen.queryByText('🎙️ Also transcribe my microphone')).toBeNull();
  });
});
