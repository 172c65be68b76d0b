// The web view's speech-recognition service, kept running through its
// frequent ends and transient errors, with fatal errors told apart.
import { logToNative } from '../native';

/** The parts of a recognition object this page uses. */
export interface RecognitionLike {
  continuous: boolean;
  interimResults: boolean;
  lang: string;
  onstart: ((ev: Event) => void) | null;
  onresult: ((ev: RecognitionResultEvent) => void) | null;
  onerror: ((ev: RecognitionErrorEvent) => void) | null;
  onend: ((ev: Event) => void) | null;
  start(): void;
  stop(): void;
}

export interface RecognitionResultEvent {
  resultIndex: number;
  results: ArrayLike<ArrayLike<{ transcript: string; confidence: number }> & { isFinal: boolean }>;
}

export interface RecognitionErrorEvent {
  error?: string;
  message?: string;
}

type RecognitionConstructor = new () => RecognitionLike;

declare global {
  interface Window {
    SpeechRecognition?: RecognitionConstructor;
    webkitSpeechRecognition?: RecognitionConstructor;
  }
}

export interface RecognizerResult {
  text: string;
  confidence: number;
  isFinal: boolean;
}
export type RecognizerStatus = 'listening' | 'error' | 'recovered';

export const ERROR_THRESHOLD = 3;
export const ERROR_WINDOW_MS = 60_000;
export const MAX_RESTART_DELAY_MS = 10_000;

const BLOCKED =
  'Microphone access is blocked. Allow it for Ostrel in Windows Settings → Privacy & security → Microphone, then start listening again.';

export const FATAL_ERRORS: Readonly<Record<string, string>> = {
  'not-allowed': BLOCKED,
  'service-not-allowed': BLOCKED,
  'audio-capture':
    'No microphone was found. Check that one is connected and set as the default input device, then start listening again.',
  'language-not-supported': "Speech recognition doesn't support the selected language. Choose another language in Settings.",
};

/**
 * Whether a service that cannot be used says why in its own words: the
 * desktop shell's does when its speech model cannot be had.
 */
export function isModelUnavailable(code: string, message: string | undefined): boolean {
  return code === 'service-not-allowed' && !!message && message.trim() !== '';
}

/** The text of a fatal error: the table's, or the service's own words when it says why it cannot be used. */
export function fatalErrorText(code: string, message: string | undefined): string | undefined {
  if (isModelUnavailable(code, message)) return message;
  return FATAL_ERRORS[code];
}

export const TROUBLE_NOTICE =
  'Speech recognition is having trouble connecting. Ostrel keeps retrying. If this continues, check your internet connection or switch to Local mode in Settings.';

/** The wait before restarting after an end, from the transient errors since the last result. */
export function restartDelay(errorsSinceResult: number): number {
  if (errorsSinceResult <= 1) return 0;
  return Math.min(1000 * 2 ** (errorsSinceResult - 2), MAX_RESTART_DELAY_MS);
}

/** Whether the n-th transient error since the last result gets a log line. */
export function logsTransientError(count: number): boolean {
  return count <= 5 || count % 10 === 0;
}

/** The recognition service's constructor, when the web view has one. */
export function recognitionConstructor(): RecognitionConstructor | undefined {
  if (typeof window === 'undefined') return undefined;
  return window.SpeechRecognition ?? window.webkitSpeechRecognition;
}

export class CloudRecognizer {
  recognition: RecognitionLike | null = null;
  isRunning = false;
  micStream: MediaStream | null = null;
  errorTimes: number[] = [];
  errorsSinceResult = 0;
  troubleShown = false;
  /** The text of the fatal error that stopped the recogniser for good, or none. */
  fatalError: string | null = null;
  /** The fatal error said that the speech model cannot be had. */
  modelUnavailable = false;

  constructor(
    readonly onResult: (result: RecognizerResult) => void,
    readonly onStatus: (status: RecognizerStatus, message?: string) => void,
  ) {}

  async start(lang = 'en-US'): Promise<boolean> {
    const Recognition = recognitionConstructor();
    if (!Recognition) {
      this.onStatus('error', 'Use Chrome or Edge');
      return false;
    }
    try {
      this.micStream = await navigator.mediaDevices.getUserMedia({ audio: true });
    } catch {
      this.onStatus('error', 'Microphone access lost — restart the app');
      return false;
    }
    try {
      const recognition = new Recognition();
      recognition.continuous = true;
      recognition.interimResults = true;
      recognition.lang = lang;
      // A start that comes after stop (the service starts asynchronously)
      // belongs to a recogniser nobody listens to any more.
      recognition.onstart = () => {
        if (this.recognition === recognition) this.handleStart();
      };
      recognition.onresult = (ev) => this.handleResult(ev);
      recognition.onerror = (ev) => this.handleError(ev);
      recognition.onend = () => this.handleEnd();
      this.recognition = recognition;
      recognition.start();
      return true;
    } catch {
      // Nothing will listen: give the microphone back at once.
      this.stop();
      return false;
    }
  }

  stop(): void {
    this.isRunning = false;
    try {
      this.recognition?.stop();
    } catch {
      // Already stopped.
    }
    this.recognition = null;
    this.micStream?.getTracks().forEach((track) => track.stop());
    this.micStream = null;
  }

  private handleStart(): void {
    this.isRunning = true;
    this.onStatus('listening');
  }

  private handleResult(ev: RecognitionResultEvent): void {
    if (this.errorsSinceResult > 0) {
      logToNative(`Speech recovered after ${this.errorsSinceResult} error(s)`);
      this.errorsSinceResult = 0;
      this.errorTimes = [];
    }
    if (this.troubleShown) {
      this.troubleShown = false;
      this.onStatus('recovered');
    }
    for (let i = ev.resultIndex; i < ev.results.length; i++) {
      const result = ev.results[i]!;
      const best = result[0];
      this.onResult({ text: best?.transcript ?? '', confidence: best?.confidence ?? 0, isFinal: result.isFinal });
    }
  }

  private handleError(ev: RecognitionErrorEvent): void {
    const code = ev.error || 'unknown';
    if (code === 'no-speech' || code === 'aborted') return;
    const fatal = fatalErrorText(code, ev.message);
    if (fatal !== undefined) {
      logToNative(`Speech error: ${code} (needs user action, stopped)`);
      this.isRunning = false;
      this.fatalError = fatal;
      this.modelUnavailable = isModelUnavailable(code, ev.message);
      this.onStatus('error', fatal);
      return;
    }
    this.errorsSinceResult += 1;
    if (logsTransientError(this.errorsSinceResult)) {
      logToNative(`Speech error: ${code} (#${this.errorsSinceResult} since last speech, retrying)`);
    }
    const now = Date.now();
    this.errorTimes = this.errorTimes.filter((t) => now - t < ERROR_WINDOW_MS);
    this.errorTimes.push(now);
    if (!this.troubleShown && this.errorTimes.length >= ERROR_THRESHOLD) {
      this.troubleShown = true;
      logToNative(`Speech errors repeating (${this.errorTimes.length} in 60s), showing notice`);
      this.onStatus('error', TROUBLE_NOTICE);
    }
  }

  private handleEnd(): void {
    if (!this.isRunning) return;
    setTimeout(() => {
      if (!this.isRunning || !this.recognition) return;
      try {
        this.recognition.start();
      } catch {
        // The next end or error tries again.
      }
    }, restartDelay(this.errorsSinceResult));
  }
}
