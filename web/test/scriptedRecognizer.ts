// A scripted stand-in for the web view's speech-recognition service: tests
// fire its start, result, error and end events by hand and count its starts.
// Also a scripted microphone stream for getUserMedia.
import type { RecognitionLike, RecognitionResultEvent } from '../src/session/cloudRecognizer';

export class ScriptedRecognition implements RecognitionLike {
  static instances: ScriptedRecognition[] = [];
  continuous = false;
  interimResults = false;
  lang = '';
  onstart: RecognitionLike['onstart'] = null;
  onresult: RecognitionLike['onresult'] = null;
  onerror: RecognitionLike['onerror'] = null;
  onend: RecognitionLike['onend'] = null;
  starts = 0;
  stops = 0;

  constructor() {
    ScriptedRecognition.instances.push(this);
  }
  start(): void {
    this.starts += 1;
  }
  stop(): void {
    this.stops += 1;
  }
  fireStart(): void {
    this.onstart?.(new Event('start'));
  }
  /** Results from `resultIndex` on; earlier entries stand for results already delivered. */
  fireResults(results: { text: string; isFinal: boolean; confidence?: number }[], resultIndex = 0): void {
    const list = results.map((r) => Object.assign([{ transcript: r.text, confidence: r.confidence ?? 0.9 }], { isFinal: r.isFinal }));
    this.onresult?.({ resultIndex, results: list } as RecognitionResultEvent);
  }
  fireError(error?: string, message?: string): void {
    this.onerror?.(error === undefined ? {} : message === undefined ? { error } : { error, message });
  }
  fireEnd(): void {
    this.onend?.(new Event('end'));
  }
  static latest(): ScriptedRecognition {
    const last = ScriptedRecognition.instances.at(-1);
    if (!last) throw new Error('No recognition object was created');
    return last;
  }
}

export interface ScriptedMicrophone {
  /** Makes getUserMedia reject. */
  deny: boolean;
  requests: number;
  stoppedTracks: number;
}

/** Installs the scripted recognition class and microphone; answers the microphone's controls. */
export function installScriptedRecognition(): ScriptedMicrophone {
  ScriptedRecognition.instances = [];
  const mic: ScriptedMicrophone = { deny: false, requests: 0, stoppedTracks: 0 };
  Object.defineProperty(window, 'webkitSpeechRecognition', { value: ScriptedRecognition, configurable: true, writable: true });
  const mediaDevices = {
    getUserMedia: async () => {
      mic.requests += 1;
      if (mic.deny) throw new DOMException('Permission denied', 'NotAllowedError');
      return { getTracks: () => [{ stop: () => void (mic.stoppedTracks += 1) }] } as unknown as MediaStream;
    },
  };
  Object.defineProperty(navigator, 'mediaDevices', { value: mediaDevices, configurable: true, writable: true });
  return mic;
}

export function removeScriptedRecognition(): void {
  delete (window as { webkitSpeechRecognition?: unknown }).webkitSpeechRecognition;
  delete (window as { SpeechRecognition?: unknown }).SpeechRecognition;
}
