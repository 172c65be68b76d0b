import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installScriptedRecognition, removeScriptedRecognition, ScriptedRecognition, type ScriptedMicrophone } from '../../test/scriptedRecognizer';
import { CloudRecognizer, FATAL_ERRORS, restartDelay, TROUBLE_NOTICE, type RecognizerResult } from './cloudRecognizer';

describe('restart delay', () => {
  it.each([
    [0, 0],
    [1, 0],
    [2, 1000],
    [3, 2000],
    [4, 4000],
    [5, 8000],
    [6, 10000],
    [9, 10000],
    [40, 10000],
  ])('after %i transient errors: %i ms', (errors, delay) => {
    expect(restartDelay(errors)).toBe(delay);
  });
});

let mic: ScriptedMicrophone;
let results: RecognizerResult[];
let statuses: [string, string | undefined][];
let logs: string[];

async function started(): Promise<{ recognizer: CloudRecognizer; rec: ScriptedRecognition }> {
  const recognizer = new CloudRecognizer(
    (r) => results.push(r),
    (s, m) => statuses.push([s, m]),
  );
  expect(await recognizer.start()).toBe(true);
  const rec = ScriptedRecognition.latest();
  rec.fireStart();
  return { recognizer, rec };
}

beforeEach(() => {
  vi.useFakeTimers();
  mic = installScriptedRecognition();
  results = [];
  statuses = [];
  logs = [];
  vi.spyOn(console, 'log').mockImplementation((line: string) => void logs.push(line));
});

afterEach(() => {
  vi.useRealTimers();
  removeScriptedRecognition();
});

describe('CloudRecognizer', () => {
  it('starts continuous recognition with interim results and reports listening', async () => {
    const { recognizer, rec } = await started();
    expect([rec.continuous, rec.interimResults, rec.lang, rec.starts]).toEqual([true, true, 'en-US', 1]);
    expect(recognizer.isRunning).toBe(true);
    expect(statuses).toEqual([['listening', undefined]]);
    recognizer.stop();
    expect([rec.stops, mic.stoppedTracks, recognizer.recognition, recognizer.micStream]).toEqual([1, 1, null, null]);
  });

  it.each([
    ['no service', () => removeScriptedRecognition(), 'Use Chrome or Edge'],
    ['no microphone stream', () => void (mic.deny = true), 'Microphone access lost — restart the app'],
  ])('answers false with %s', async (_name, arrange, message) => {
    arrange();
    const recognizer = new CloudRecognizer(
      () => {},
      (s, m) => statuses.push([s, m]),
    );
    expect(await recognizer.start()).toBe(false);
    expect(statuses).toEqual([['error', message]]);
  });

  it('reports every result from the first changed index', async () => {
    const { rec } = await started();
    rec.fireResults(
      [
        { text: 'old', isFinal: true },
        { text: 'hello', isFinal: false, confidence: 0.5 },
        { text: 'world', isFinal: true },
      ],
      1,
    );
    expect(results).toEqual([
      { text: 'hello', confidence: 0.5, isFinal: false },
      { text: 'world', confidence: 0.9, isFinal: true },
    ]);
  });

  it.each(Object.entries(FATAL_ERRORS))('stops on the fatal error %s without restarting', async (code, message) => {
    const { recognizer, rec } = await started();
    rec.fireError(code);
    expect(statuses.at(-1)).toEqual(['error', message]);
    expect(recognizer.isRunning).toBe(false);
    expect(logs).toContain(`Speech error: ${code} (needs user action, stopped)`);
    rec.fireEnd();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(rec.starts).toBe(1);
  });

  it('ignores no-speech and aborted, and restarts at once after them', async () => {
    const { recognizer, rec } = await started();
    rec.fireError('no-speech');
    rec.fireError('aborted');
    expect(recognizer.errorsSinceResult).toBe(0);
    rec.fireEnd();
    await vi.advanceTimersByTimeAsync(0);
    expect(rec.starts).toBe(2);
    expect(statuses).toEqual([['listening', undefined]]);
  });

  it('waits 1 s after two transient errors, and restarts at once again after a result', async () => {
    const { rec } = await started();
    rec.fireError('network');
    rec.fireError('network');
    rec.fireEnd();
    await vi.advanceTimersByTimeAsync(999);
    expect(rec.starts).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(rec.starts).toBe(2);
    rec.fireResults([{ text: 'back', isFinal: true }]);
    expect(logs).toContain('Speech recovered after 2 error(s)');
    rec.fireEnd();
    await vi.advanceTimersByTimeAsync(0);
    expect(rec.starts).toBe(3);
  });

  it('an unknown error code is transient', async () => {
    const { recognizer, rec } = await started();
    rec.fireError();
    expect(recognizer.errorsSinceResult).toBe(1);
    expect(logs).toContain('Speech error: unknown (#1 since last speech, retrying)');
  });

  it('a restart scheduled before stop does nothing', async () => {
    const { recognizer, rec } = await started();
    rec.fireError('network');
    rec.fireError('network');
    rec.fireEnd();
    recognizer.stop();
    await vi.advanceTimersByTimeAsync(5000);
    expect(rec.starts).toBe(1);
  });

  it('shows the trouble notice once for three errors within 60 s and re-arms it after a result', async () => {
    const { rec } = await started();
    const troubles = () => statuses.filter(([, m]) => m === TROUBLE_NOTICE).length;
    rec.fireError('network');
    await vi.advanceTimersByTimeAsync(30_000);
    rec.fireError('network');
    expect(troubles()).toBe(0);
    await vi.advanceTimersByTimeAsync(29_999);
    rec.fireError('network');
    expect(troubles()).toBe(1);
    expect(logs).toContain('Speech errors repeating (3 in 60s), showing notice');
    rec.fireError('network');
    expect(troubles()).toBe(1);
    rec.fireResults([{ text: 'hi', isFinal: true }]);
    expect(statuses.at(-1)).toEqual(['recovered', undefined]);
    rec.fireError('network');
    rec.fireError('network');
    expect(troubles()).toBe(1);
    rec.fireError('network');
    expect(troubles()).toBe(2);
  });

  it('never shows the notice for three errors spread over more than 60 s', async () => {
    const { rec } = await started();
    rec.fireError('network');
    await vi.advanceTimersByTimeAsync(30_000);
    rec.fireError('network');
    await vi.advanceTimersByTimeAsync(30_000);
    rec.fireError('network');
    await vi.advanceTimersByTimeAsync(30_000);
    rec.fireError('network');
    expect(statuses.filter(([, m]) => m === TROUBLE_NOTICE)).toEqual([]);
  });

  it('logs transient errors up to the 5th and then every 10th', async () => {
    const { rec } = await started();
    for (let i = 0; i < 20; i++) {
      rec.fireError('network');
      await vi.advanceTimersByTimeAsync(61_000);
    }
    const logged = logs.filter((l) => l.startsWith('Speech error: network')).map((l) => Number(/#(\d+)/.exec(l)![1]));
    expect(logged).toEqual([1, 2, 3, 4, 5, 10, 20]);
    expect(logs).not.toContain('Speech error: network (#12 since last speech, retrying)');
    expect(logs).toContain('Speech error: network (#20 since last speech, retrying)');
  });

  it('gives the microphone back when the service cannot start', async () => {
    const recognizer = new CloudRecognizer(
      () => {},
      () => {},
    );
    const original = ScriptedRecognition.prototype.start;
    ScriptedRecognition.prototype.start = () => {
      throw new Error('busy');
    };
    try {
      expect(await recognizer.start()).toBe(false);
    } finally {
      ScriptedRecognition.prototype.start = original;
    }
    expect(mic.stoppedTracks).toBe(1);
  });
});
