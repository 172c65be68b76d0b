import { bridge } from '../../test/inShellBridge';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ConversationDetail } from './ConversationDetail';
import { initialSavedState, useSavedStore } from './savedStore';
import type { ConversationRecord } from './types';
import { useDownloadReports } from './useSavedEffects';

const convo: ConversationRecord = { id: 'c9', title: 'T', created_at: 'x', duration_seconds: 5, answers: [] };

function Detail() {
  useDownloadReports();
  return <ConversationDetail convo={useSavedStore((s) => s.viewingConvo) ?? convo} />;
}

const settle = () =>
  act(async () => {
    await Promise.resolve();
    await vi.advanceTimersByTimeAsync(0);
  });

let objectUrls = 0;

beforeEach(async () => {
  vi.useFakeTimers();
  bridge.calls.length = 0;
  objectUrls = 0;
  vi.spyOn(URL, 'createObjectURL').mockImplementation(() => `blob:ostrel://localhost/${++objectUrls}`);
  vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {});
  vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(() => {});
  useSavedStore.setState({ ...initialSavedState(), viewingConvo: convo, downloadsPath: '/home/dana/Downloads' });
  render(<Detail />);
  await vi.waitFor(() => expect(bridge.callsOf('plugin:event|listen').map((a) => a.event)).toContain('download-finished'));
  await settle();
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

const status = () => screen.queryByRole('status')?.textContent ?? null;

async function report(payload: unknown) {
  await act(async () => {
    await bridge.emit('download-finished', payload);
  });
}

describe('the export notice inside the shell', () => {
  it('waits for the report and names the file the shell saved, for 5 s', async () => {
    fireEvent.click(screen.getByText('↓ Download'));
    expect(status()).toBeNull();
    await report({ url: 'blob:ostrel://localhost/1', fileName: 'ostrel-c9.md' });
    expect(screen.getByText('✓ Saved as ostrel-c9.md')).toBeTruthy();
    expect(screen.getByText('/home/dana/Downloads/ostrel-c9.md')).toBeTruthy();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(4999);
    });
    expect(status()).not.toBeNull();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(status()).toBeNull();
  });

  it('names the numbered file of a second export, not the first one', async () => {
    fireEvent.click(screen.getByText('↓ Download'));
    await report({ url: 'blob:ostrel://localhost/1', fileName: 'ostrel-c9.md' });
    fireEvent.click(screen.getByText('↓ Download'));
    await report({ url: 'blob:ostrel://localhost/2', fileName: 'ostrel-c9 (1).md' });
    expect(screen.getByText('✓ Saved as ostrel-c9 (1).md')).toBeTruthy();
    expect(screen.getByText('/home/dana/Downloads/ostrel-c9 (1).md')).toBeTruthy();
    expect(screen.queryByText('✓ Saved as ostrel-c9.md')).toBeNull();
  });

  it('tells that the file was not saved, and why, without a folder line', async () => {
    fireEvent.click(screen.getByText('↓ Download'));
    await report({ url: 'blob:ostrel://localhost/1', error: 'Failed to create downloads folder: File exists' });
    expect(status()).toBe("✗ Couldn't save ostrel-c9.mdFailed to create downloads folder: File exists");
    expect(screen.queryByText(/Saved as/)).toBeNull();
    expect(screen.queryByText(/\/home\/dana\/Downloads/)).toBeNull();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(5000);
    });
    expect(status()).toBeNull();
    expect(useSavedStore.getState().downloadError).toBe('');
  });

  it('ignores reports of downloads it did not start, and a report that came already', async () => {
    await report({ url: 'blob:ostrel://localhost/1', fileName: 'ostrel-c9.md' });
    expect(status()).toBeNull();
    fireEvent.click(screen.getByText('↓ Download'));
    await report({ url: 'blob:ostrel://localhost/other', fileName: 'evil.md' });
    expect(status()).toBeNull();
    await report({ url: 'blob:ostrel://localhost/1', fileName: 'ostrel-c9.md' });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(5000);
    });
    await report({ url: 'blob:ostrel://localhost/1', error: 'late' });
    expect(status()).toBeNull();
  });
});
