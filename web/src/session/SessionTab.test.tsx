import { bridge, deferred } from '../../test/inShellBridge';
import '../shell/core';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { scriptServer, type Reply, type ScriptedServer } from '../../test/scriptedServer';
import { installScriptedRecognition, removeScriptedRecognition, ScriptedRecognition, type ScriptedMicrophone } from '../../test/scriptedRecognizer';
import type { FeedItem } from '../feed';
import { tokens } from '../api/tokens';
import { initialClientState, useClientStore } from '../state/clientStore';
import { initialPageState, usePageStore } from '../state/pageStore';
import { initialAnswersState, useAnswersStore } from '../answers/answersStore';
import { useDocumentsStore } from '../documents/documentsStore';
import { useByokStore } from '../state/byok';
import { TROUBLE_NOTICE } from './cloudRecognizer';
import { initialSessionState, useSessionStore } from './sessionStore';
import { usePipelineEvents, useSessionSignInEffects, useSessionTimers, useUnloadRequest } from './useSessionEffects';
import { SessionTab } from './SessionTab';
import { usePageKeys } from '../shortcuts/usePageShortcuts';
import { useStartupStore } from '../screens/startupStore';

function Harness() {
  usePageKeys();
  usePipelineEvents();
  useSessionSignInEffects();
  useUnloadRequest();
  useSessionTimers();
  return <SessionTab />;
}

let server: ScriptedServer;
let mic: ScriptedMicrophone;

const settle = (ms = 0) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });

async function emit(event: string, payload: unknown) {
  await act(async () => {
    await bridge.emit(event, payload);
  });
}

const click = async (name: string | RegExp) => {
  fireEvent.click(screen.getByRole('button', { name }));
  await settle();
};

const feed = () => usePageStore.getState().feed;
const notices = () => feed().filter((i): i is Extract<FeedItem, { type: 'system' }> => i.type === 'system').map((i) => i.text);
const commands = () => bridge.calls.map((c) => c.cmd).filter((c) => !c.startsWith('plugin:') && c !== 'log_from_js' && c !== 'api_request');
const requests = () => server.requests.map((r) => `${r.method} ${r.path}`);
const text = (t: string | RegExp) => screen.queryByText(t);

function routeDefaults() {
  server.route('POST /session/start', { body: { session_id: 'sess-1', message: 'Session started' } });
  server.route('POST /session/stop', { body: { message: 'Session stopped' } });
  server.route('GET /session/status', { body: { has_active_session: false, elapsed_seconds: 0 } });
  server.route('POST /conversations/save', { body: { id: 'c1' } });
  server.route('POST /llm/detect', { body: { auto_answers: [] } });
  bridge.on('is_model_ready', true);
  bridge.on('start_audio_pipeline', null);
  bridge.on('stop_audio_pipeline', null);
  bridge.on('download_stt_model', null);
}

async function mount(mode: 'local' | 'cloud', context = 'Java, Spring') {
  usePageStore.setState({ audioMode: mode });
  useSessionStore.setState({ sessionContext: context });
  render(<Harness />);
  await vi.waitFor(() => expect(bridge.callsOf('plugin:event|listen')).toHaveLength(5), { timeout: 10_000 });
  await settle();
}

async function start() {
  fireEvent.click(screen.getByRole('button', { name: /Start Session/ }));
  await settle();
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  bridge.calls.length = 0;
  bridge.handlers.clear();
  server = scriptServer(bridge);
  routeDefaults();
  mic = installScriptedRecognition();
  usePageStore.setState({ ...initialPageState(), feed: [] });
  useClientStore.setState({ ...initialClientState(), isLoggedIn: false });
  useSessionStore.setState(initialSessionState());
  useAnswersStore.setState(initialAnswersState());
  useDocumentsStore.getState().clearDocuments();
  tokens.accessToken = 'access-1';
});

afterEach(() => {
  cleanup();
  removeScriptedRecognition();
  vi.useRealTimers();
});

describe('a Local-mode session', () => {
  it('runs from Start to Save with the pipeline events played in', async () => {
    await mount('local');
    await start();
    expect(bridge.callsOf('start_audio_pipeline')).toEqual([{ vocab: 'Java, Spring', includeMic: false }]);
    expect(commands()).toEqual(['is_model_ready', 'start_audio_pipeline']);
    expect(server.bodiesOf('POST /session/start')).toEqual([{ tz_offset_minutes: new Date().getTimezoneOffset() }]);
    expect(notices()).toEqual([
      'Only the other side of the call is transcribed. Your own voice isn\'t captured (turn on "Also transcribe my microphone" in Settings).',
      'Session started',
    ]);
    expect(text('Session active (speech starting...)')).toBeTruthy();

    await emit('pipeline-status', { status: 'loading', message: 'Loading speech model...' });
    expect(text('Loading speech model...')).toBeTruthy();
    await emit('pipeline-status', { status: 'running', message: 'Listening' });
    expect(text('Listening (local)')).toBeTruthy();
    expect(useSessionStore.getState().statusText).toBe('');

    await emit('transcript-partial', { text: 'What is dependency' });
    expect(text('What is dependency…')).toBeTruthy();
    await emit('transcript-update', { text: '   ', full_transcript: 'x', audio_duration: 1 });
    expect(useSessionStore.getState().fullTranscript).toBe('');
    await emit('transcript-update', {
      text: 'What is dependency injection?',
      full_transcript: 'What is dependency injection?',
      audio_duration: 2.1,
    });
    expect(text('What is dependency…')).toBeNull();
    expect(text('What is dependency injection?')).toBeTruthy();
    await emit('transcript-partial', { text: 'and' });
    await emit('transcript-partial', { text: '' });
    expect(text('and…')).toBeNull();
    await emit('transcript-mic', { text: '  I know this one  ' });
    expect(text('I know this one')).toBeTruthy();
    expect(screen.getByTitle('Your microphone: stays on this computer unless you send it')).toBeTruthy();
    await emit('mic-status', { status: 'running', message: '' });
    await emit('mic-status', { status: 'error' });
    expect(notices().slice(0, 2)).toEqual([
      "Your microphone isn't being transcribed: unknown problem",
      'Also transcribing your microphone. Your lines stay on this computer unless you send one to the AI.',
    ]);
    // Own lines go neither to the transcript nor to detection.
    expect(useSessionStore.getState().pendingText).toBe(' What is dependency injection?');

    server.route('POST /llm/detect', { body: { auto_answers: [{ question: 'What is DI?', answer: 'Inversion.', model: 'org/gpt-x' }] } });
    await settle(500);
    expect(server.bodiesOf('POST /llm/detect')).toEqual([
      {
        transcript: 'What is dependency injection?',
        prepared_qas: 'SESSION CONTEXT: Java, Spring',
        already_answered: [],
        response_mode: 'bullets',
        experience_level: 'senior',
        question_type: 'interview',
      },
    ]);
    expect(text('🔍 Auto')).toBeTruthy();
    expect(text('via gpt-x')).toBeTruthy();

    await settle(3000);
    expect(useSessionStore.getState().elapsedSeconds).toBe(3);
    await click('Stop');
    expect(commands().slice(-1)).toEqual(['stop_audio_pipeline']);
    expect(notices()[0]).toBe('Session stopped');
    expect(text('Save entire session? (1 answers, 2 transcripts, 1 of them yours)')).toBeTruthy();
    expect(text('Start Session')).toBeTruthy();

    await click('Save with my lines');
    expect(server.bodiesOf('POST /conversations/save')).toEqual([
      {
        transcript: 'You: I know this one\nThem: What is dependency injection?',
        answers: [{ question: 'What is DI?', answer: 'Inversion.', model: 'org/gpt-x', autoGenerated: true }],
        duration_seconds: 3,
        session_id: 'sess-1',
      },
    ]);
    expect(text(/Save entire session/)).toBeNull();
    expect(notices()[0]).toBe('Conversation saved.');
    expect(usePageStore.getState().savedCount).toBe(1);
  });

  it('downloads a missing model first; the start check counts from the pipeline start', async () => {
    bridge.on('is_model_ready', false);
    const download = deferred<null>();
    bridge.on('download_stt_model', () => download.promise);
    usePageStore.setState({ transcribeMic: true });
    await mount('local', '  ' + 'v'.repeat(400));
    fireEvent.click(screen.getByRole('button', { name: /Start Session/ }));
    await settle();
    expect(text('Downloading speech model (~150MB, first time only)...')).toBeTruthy();
    expect(notices()[0]).toBe('⬇️ Downloading speech recognition model (first time only)...');
    await settle(20_000);
    expect(useClientStore.getState().sessionActive).toBe(true);
    expect(useClientStore.getState().error).toBeNull();
    download.resolve(null);
    await settle();
    expect(bridge.callsOf('start_audio_pipeline')).toEqual([{ vocab: 'v'.repeat(300), includeMic: true }]);
    expect(notices()[0]).toBe('⬇️ Downloading speech recognition model (first time only)...');
    await settle(7_000);
    await emit('pipeline-status', { status: 'running', message: '' });
    await settle(5_000);
    expect(useClientStore.getState()).toMatchObject({ sessionActive: true, isListening: true, error: null });
  });

  it('shows a pipeline error; the start check then cancels the session', async () => {
    await mount('local');
    await start();
    await emit('pipeline-status', { status: 'error', message: 'Failed to load model: bad magic' });
    expect(text('Failed to load model: bad magic')).toBeTruthy();
    expect(useClientStore.getState()).toMatchObject({ sessionActive: true, isListening: false });
    expect(useSessionStore.getState().statusText).toBe('');
    await settle(8_000);
    expect(useClientStore.getState().error).toBe(
      "Microphone didn't start — this can happen on first launch. Session cancelled. Please restart the app and try again.",
    );
    expect(useClientStore.getState().sessionActive).toBe(false);
    expect(commands().slice(-1)).toEqual(['stop_audio_pipeline']);
    expect(requests().slice(-1)).toEqual(['POST /session/stop']);
    expect(notices()[0]).toBe('Session cancelled — microphone not available.');
  });

  it('falls back to the Cloud recogniser when the pipeline cannot start', async () => {
    bridge.on('start_audio_pipeline', () => Promise.reject('A pipeline is already running'));
    await mount('local');
    await start();
    expect(text('Native audio failed: A pipeline is already running — falling back to Cloud mode')).toBeTruthy();
    const rec = ScriptedRecognition.latest();
    expect(rec.starts).toBe(1);
    rec.fireStart();
    await settle();
    expect(text('Listening (local)')).toBeTruthy();
    expect(text(/Native audio failed/)).toBeTruthy();
    await settle(8_000);
    expect(useClientStore.getState().sessionActive).toBe(true);
    await click('Stop');
    expect(rec.stops).toBe(1);
    expect(mic.stoppedTracks).toBe(1);
    expect(bridge.callsOf('stop_audio_pipeline')).toHaveLength(1);
  });

  it('cancels when the Cloud fall-back cannot start either', async () => {
    bridge.on('start_audio_pipeline', () => Promise.reject('No default output device'));
    mic.deny = true;
    await mount('local');
    await start();
    expect(useClientStore.getState().error).toBe('Microphone not available. Session cancelled.');
    expect(useClientStore.getState().sessionActive).toBe(false);
    expect(useSessionStore.getState()).toMatchObject({ starting: false, sessionBusy: false });
    expect(requests()).toEqual(['POST /session/start', 'POST /session/stop']);
    expect(notices()[0]).toBe('Session cancelled — microphone not available.');
  });
});

describe('Stop during the first model download', () => {
  const DOWNLOAD_STATUS = 'Downloading speech model (~150MB, first time only)...';
  const CALLED_OFF_LOG = 'Session start called off during the speech model download';

  // The download waits until the test ends it; stop_audio_pipeline calls it
  // off as the native side does, answering once the download has ended.
  function slowDownload() {
    let endDownload!: (outcome: { ok: true } | { ok: false; error: string }) => void;
    const ended = new Promise<{ ok: true } | { ok: false; error: string }>((r) => (endDownload = r));
    bridge.on('is_model_ready', false);
    bridge.on('download_stt_model', () => ended.then((o) => (o.ok ? null : Promise.reject(o.error))));
    bridge.on('stop_audio_pipeline', async () => {
      endDownload({ ok: false, error: 'Model download cancelled' });
      await ended;
      return 'Audio pipeline stopped';
    });
    return { finish: () => endDownload({ ok: true }) };
  }

  const press = async (init: KeyboardEventInit) => {
    document.dispatchEvent(new KeyboardEvent('keydown', { ...init, bubbles: true, cancelable: true }));
    await settle();
  };

  async function startDownloading(mode: 'local' | 'cloud') {
    useStartupStore.setState({ needsShortcutSetup: false, micPermission: 'granted' });
    useClientStore.setState({ isLoggedIn: true });
    await mount(mode);
    server.requests.length = 0;
    await start();
    expect(text(DOWNLOAD_STATUS)).toBeTruthy();
    expect(useSessionStore.getState().sessionBusy).toBe(true);
  }

  function expectCalledOff() {
    expect(useClientStore.getState()).toMatchObject({ sessionActive: false, isListening: false, error: null });
    expect(useSessionStore.getState()).toMatchObject({ starting: false, sessionBusy: false, statusText: '', showSavePrompt: false });
    expect(requests()).toEqual(['POST /session/start', 'POST /session/stop']);
    expect(notices()[0]).toBe('Session stopped');
    expect(notices().filter((n) => n.startsWith('Session cancelled'))).toEqual([]);
    expect(bridge.callsOf('start_audio_pipeline')).toEqual([]);
    expect(ScriptedRecognition.instances).toHaveLength(0);
    expect(bridge.callsOf('log_from_js').map((a) => a.message)).toContain(CALLED_OFF_LOG);
    const startButton = screen.getByRole('button', { name: /Start Session/ }) as HTMLButtonElement;
    expect(startButton.disabled).toBe(false);
    expect(text(DOWNLOAD_STATUS)).toBeNull();
  }

  it.each([
    ['local', 'the Stop button'],
    ['cloud', 'the Stop button'],
    ['local', 'the Start/Stop shortcut'],
  ] as const)('%s mode: %s calls the download off and the start ends as a stop', async (mode, how) => {
    slowDownload();
    await startDownloading(mode);
    if (how === 'the Stop button') await click('Stop');
    else await press({ key: 'S', ctrlKey: true, shiftKey: true });
    expect(bridge.callsOf('stop_audio_pipeline')).toHaveLength(1);
    expectCalledOff();
    // Nothing of the called-off start acts later: no start check, no banner.
    await settle(60_000);
    expect(useClientStore.getState()).toMatchObject({ sessionActive: false, error: null });
    expect(notices()[0]).toBe('Session stopped');

    // A new start runs as any start does.
    bridge.on('is_model_ready', true);
    await start();
    expect(useClientStore.getState().sessionActive).toBe(true);
    if (mode === 'local') expect(bridge.callsOf('start_audio_pipeline')).toHaveLength(1);
    else expect(ScriptedRecognition.latest().starts).toBe(1);
    expect(requests()).toEqual(['POST /session/start', 'POST /session/stop', 'POST /session/start']);
  });

  it('the start stays busy until the call-off is answered; a second Stop or a Start meanwhile does nothing', async () => {
    const download = deferred<null>();
    bridge.on('is_model_ready', false);
    bridge.on('download_stt_model', () => download.promise);
    const stopped = deferred<string>();
    bridge.on('stop_audio_pipeline', () => stopped.promise);
    await startDownloading('local');
    // An answer of an earlier session: the called-off start recorded nothing, so no save is offered.
    act(() =>
      usePageStore.getState().addToFeed({
        type: 'answer',
        question: 'Earlier?',
        answer: 'Yes.',
        model: '',
        autoGenerated: false,
        matchedPrepared: false,
        time: '10:00:00',
        id: 1,
      }),
    );
    await click('Stop');
    await click('Stop');
    await act(async () => {
      const { startSession } = await import('./sessionOps');
      await startSession(true);
    });
    expect(bridge.callsOf('stop_audio_pipeline')).toHaveLength(1);
    expect(useSessionStore.getState().sessionBusy).toBe(true);
    expect(requests()).toEqual(['POST /session/start']);

    // The download had finished before the call-off reached it: the model is
    // in place, but the pipeline is not started after a Stop.
    download.resolve(null);
    await settle();
    expect(useSessionStore.getState().sessionBusy).toBe(true);
    expect(requests()).toEqual(['POST /session/start']);
    stopped.resolve('Audio pipeline stopped');
    await settle();
    expectCalledOff();
  });

  it('a failed server stop says "Session ended"', async () => {
    server.route('POST /session/stop', { status: 500, body: { detail: 'down' } });
    slowDownload();
    await startDownloading('local');
    await click('Stop');
    expect(notices()[0]).toBe('Session ended');
    expect(useClientStore.getState()).toMatchObject({ sessionActive: false, error: null });
    expect(useSessionStore.getState().sessionBusy).toBe(false);
  });

  it('past the download, Stop does nothing until the pipeline has started', async () => {
    slowDownload().finish();
    const pipeline = deferred<null>();
    bridge.on('start_audio_pipeline', () => pipeline.promise);
    useStartupStore.setState({ needsShortcutSetup: false, micPermission: 'granted' });
    await mount('local');
    await start();
    expect(bridge.callsOf('start_audio_pipeline')).toHaveLength(1);
    await click('Stop');
    expect(bridge.callsOf('stop_audio_pipeline')).toEqual([]);
    expect(useClientStore.getState().sessionActive).toBe(true);
    pipeline.resolve(null);
    await settle();
    expect(useSessionStore.getState().sessionBusy).toBe(false);
    await click('Stop');
    expect(bridge.callsOf('stop_audio_pipeline')).toHaveLength(1);
    expect(useClientStore.getState().sessionActive).toBe(false);
  });
});

describe('session start', () => {
  it('asks for a context first; "Start Anyway" starts at once and "Add Context" focuses the field', async () => {
    await mount('local', '  ');
    await start();
    expect(text('No session context set')).toBeTruthy();
    expect(server.requests).toEqual([]);
    await click('Add Context');
    expect(text('No session context set')).toBeNull();
    expect(document.activeElement).toBe(screen.getByPlaceholderText('Session context: Java, Spring Boot, microservices... (optional)'));
    await start();
    await click('Start Anyway');
    expect(requests()).toEqual(['POST /session/start']);
    expect(bridge.callsOf('start_audio_pipeline')).toEqual([{ vocab: null, includeMic: false }]);
  });

  it.each<[string, Reply, string]>([
    ['the detail message', { status: 403, body: { detail: { message: 'Plan limit reached', code: 7 } } }, 'Plan limit reached'],
    ['the detail text', { status: 500, body: { detail: 'Server busy' } }, 'Server busy'],
    ['the generic text', { status: 502, body: {} }, 'Request failed'],
  ])('a failed server start shows %s and stays idle', async (_name, reply, banner) => {
    server.route('POST /session/start', reply);
    await mount('local');
    await start();
    expect(text(banner)).toBeTruthy();
    expect(useClientStore.getState().sessionActive).toBe(false);
    expect(useSessionStore.getState()).toMatchObject({ starting: false, sessionBusy: false });
    expect(commands()).toEqual([]);
  });

  it('shows "Starting..." while the start runs and ignores a second start', async () => {
    const answer = deferred<Reply>();
    server.route('POST /session/start', () => answer.promise);
    await mount('local');
    await start();
    const button = screen.getByRole('button', { name: /Starting/ }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    await act(async () => {
      const { startSession } = await import('./sessionOps');
      await startSession(true);
    });
    answer.resolve({ body: { session_id: 's', message: 'ok' } });
    await settle();
    expect(requests()).toEqual(['POST /session/start']);
  });

  it("the context field keeps at most 120 characters in local storage, as the signed-in account's", async () => {
    useClientStore.getState().setAuth({ userId: '7', email: 'dana@example.com', displayName: 'Dana' });
    await mount('local', '');
    const field = screen.getByPlaceholderText('Session context: Java, Spring Boot, microservices... (optional)');
    fireEvent.input(field, { target: { value: 'k'.repeat(130) } });
    expect(localStorage.getItem('ostrel_session_context:7')).toBe('k'.repeat(120));
    expect(localStorage.getItem('ostrel_session_context')).toBeNull();
  });

  it('another account never sees the context; the same account gets it back; one stored without an owner becomes the first account\'s', () => {
    const client = useClientStore.getState();
    const context = () => useSessionStore.getState().sessionContext;
    const contextKeys = () => Object.keys(localStorage).filter((k) => k.startsWith('ostrel_session_context'));
    for (const key of contextKeys()) localStorage.removeItem(key);
    localStorage.setItem('ostrel_session_context', 'kept before owners');
    client.setAuth({ userId: '7', email: 'dana@example.com', displayName: 'Dana' });
    expect(context()).toBe('kept before owners');
    useSessionStore.getState().setSessionContext('Dana: Java, Kafka');
    expect(localStorage.getItem('ostrel_session_context')).toBeNull();

    client.clearAuth();
    expect(context()).toBe('');
    client.setAuth({ userId: '9', email: 'bea@example.com', displayName: 'Bea' });
    expect(context()).toBe('');
    useSessionStore.getState().setSessionContext('Bea: Go');
    client.clearAuth();
    // Nobody signed in (the guided tour): kept in page memory only.
    useSessionStore.getState().setSessionContext('tour text');
    client.setAuth({ userId: '7', email: 'dana@example.com', displayName: 'Dana' });
    expect(context()).toBe('Dana: Java, Kafka');
    expect(localStorage.getItem('ostrel_session_context:9')).toBe('Bea: Go');
    expect(contextKeys().sort()).toEqual([
      'ostrel_session_context:7',
      'ostrel_session_context:9',
    ]);
  });
});

describe('the speech model inside the shell', () => {
  const DOWNLOAD_STATUS = 'Downloading speech model (~150MB, first time only)...';
  const DOWNLOAD_NOTICE = '⬇️ Downloading speech recognition model (first time only)...';
  const REASON = 'Failed to download model: Could not resolve host: models.example';

  it('a first Cloud start shows the download, not "Listening", and starts the recogniser once the model is there', async () => {
    bridge.on('is_model_ready', false);
    const download = deferred<null>();
    bridge.on('download_stt_model', () => download.promise);
    await mount('cloud');
    await start();
    expect(text(DOWNLOAD_STATUS)).toBeTruthy();
    expect(notices()).toContain(DOWNLOAD_NOTICE);
    expect(text(/Listening/)).toBeNull();
    expect(ScriptedRecognition.instances).toHaveLength(0);
    // A long download: the start check has not begun counting.
    await settle(60_000);
    expect(useClientStore.getState()).toMatchObject({ sessionActive: true, error: null });
    expect(text(DOWNLOAD_STATUS)).toBeTruthy();

    download.resolve(null);
    await settle();
    const rec = ScriptedRecognition.latest();
    expect(rec.starts).toBe(1);
    expect(text(DOWNLOAD_STATUS)).toBeNull();
    rec.fireStart();
    await settle();
    expect(text('Listening (cloud)')).toBeTruthy();
    expect(commands()).toEqual(['is_model_ready', 'download_stt_model']);
  });

  it.each(['cloud', 'local'] as const)('%s mode: a model that cannot be downloaded ends the start with one message and no retry', async (mode) => {
    bridge.on('is_model_ready', false);
    bridge.on('download_stt_model', () => Promise.reject(REASON));
    await mount(mode);
    await start();
    const banner = `The speech model could not be downloaded: ${REASON}`;
    expect(useClientStore.getState()).toMatchObject({ sessionActive: false, isListening: false, error: banner });
    expect(text(banner)).toBeTruthy();
    expect(ScriptedRecognition.instances).toHaveLength(0);
    expect(bridge.callsOf('start_audio_pipeline')).toEqual([]);
    expect(requests()).toContain('POST /session/stop');
    expect(notices()[0]).toBe('Session cancelled — the speech model is not available.');
    expect(useSessionStore.getState()).toMatchObject({ statusText: '', starting: false, sessionBusy: false });
    await settle(60_000);
    expect(useClientStore.getState().error).toBe(banner);
    expect(bridge.callsOf('download_stt_model')).toHaveLength(1);
    expect(screen.getByRole('button', { name: /Start Session/ })).toBeTruthy();
  });

  it.each(['cloud', 'local'] as const)(
    "%s mode: the recogniser's own word for a model it cannot have is shown once and the session is cancelled for the model",
    async (mode) => {
      // In Local mode the recogniser is the fall-back of a pipeline that did not start.
      if (mode === 'local') bridge.on('start_audio_pipeline', () => Promise.reject('No default output device'));
      await mount(mode);
      await start();
      const rec = ScriptedRecognition.latest();
      // The shell's service fires start only once its model is loaded: here it never is.
      const message = 'The speech model could not be loaded: Failed to load Whisper model: bad magic';
      rec.fireError('service-not-allowed', message);
      rec.fireEnd();
      await settle();
      expect(useClientStore.getState()).toMatchObject({ error: message, sessionActive: false, isListening: false });
      expect(text(message)).toBeTruthy();
      expect(notices()[0]).toBe('Session cancelled — the speech model is not available.');
      expect(notices()).not.toContain('Session cancelled — microphone not available.');
      expect(rec.stops).toBe(1);
      expect(mic.stoppedTracks).toBe(1);
      expect(requests().slice(-1)).toEqual(['POST /session/stop']);
      expect(bridge.callsOf('stop_audio_pipeline')).toHaveLength(mode === 'local' ? 1 : 0);
      // Nothing restarts, the start check cancels nothing more, and nothing says it retries.
      await settle(30_000);
      expect(rec.starts).toBe(1);
      expect(notices().filter((n) => n.startsWith('Session cancelled'))).toHaveLength(1);
      expect(useClientStore.getState().error).toBe(message);
      expect(text(/keeps retrying/)).toBeNull();
      expect(screen.getByRole('button', { name: /Start Session/ })).toBeTruthy();
    },
  );

  it('another fatal error keeps the session open for the user to stop', async () => {
    await mount('cloud');
    await start();
    const rec = ScriptedRecognition.latest();
    rec.fireStart();
    rec.fireError('audio-capture');
    rec.fireEnd();
    await settle(30_000);
    expect(useClientStore.getState()).toMatchObject({ sessionActive: true, isListening: false });
    expect(notices().filter((n) => n.startsWith('Session cancelled'))).toEqual([]);
  });

  it('without a message of its own, service-not-allowed keeps the blocked-microphone text', async () => {
    await mount('cloud');
    await start();
    const rec = ScriptedRecognition.latest();
    rec.fireStart();
    rec.fireError('service-not-allowed');
    await settle();
    expect(useClientStore.getState().error).toMatch(/^Microphone access is blocked\./);
  });

  it('Stop takes away the notice that says the recogniser keeps retrying', async () => {
    await mount('cloud');
    await start();
    const rec = ScriptedRecognition.latest();
    rec.fireStart();
    for (let i = 0; i < 3; i++) rec.fireError('network');
    await settle();
    expect(text(TROUBLE_NOTICE)).toBeTruthy();
    await click('Stop');
    expect(text(TROUBLE_NOTICE)).toBeNull();
    expect(useClientStore.getState().error).toBeNull();
  });
});

describe('a Cloud-mode session', () => {
  it('turns interim and final results into the partial line and feed lines, and stops the recogniser', async () => {
    await mount('cloud');
    await start();
    expect(commands()).toEqual(['is_model_ready']);
    const rec = ScriptedRecognition.latest();
    expect(text('Session active (speech starting...)')).toBeTruthy();
    rec.fireStart();
    await settle();
    expect(text('Listening (cloud)')).toBeTruthy();
    rec.fireResults([{ text: 'tell me about', isFinal: false }]);
    await settle();
    expect(text('tell me about…')).toBeTruthy();
    rec.fireResults([{ text: 'tell me about yourself', isFinal: true }]);
    await settle();
    expect(text('tell me about…')).toBeNull();
    expect(text('tell me about yourself')).toBeTruthy();
    rec.fireResults([{ text: '  ', isFinal: true }]);
    expect(useSessionStore.getState()).toMatchObject({
      fullTranscript: ' tell me about yourself',
      pendingText: ' tell me about yourself',
    });
    await settle(8_000);
    expect(useClientStore.getState().sessionActive).toBe(true);
    await click('Stop');
    expect(rec.stops).toBe(1);
    expect(commands()).toEqual(['is_model_ready']);
    expect(useSessionStore.getState().recognizer).toBeNull();
  });

  it('shows a fatal error and does not restart; transient errors restart after their delays', async () => {
    await mount('cloud');
    await start();
    const rec = ScriptedRecognition.latest();
    rec.fireStart();
    rec.fireError('network');
    rec.fireError('network');
    rec.fireEnd();
    await settle(999);
    expect(rec.starts).toBe(1);
    await settle(1);
    expect(rec.starts).toBe(2);
    rec.fireError('network');
    await settle();
    expect(text(TROUBLE_NOTICE)).toBeTruthy();
    rec.fireResults([{ text: 'hello again', isFinal: true }]);
    await settle();
    expect(text(TROUBLE_NOTICE)).toBeNull();
    rec.fireError('audio-capture');
    rec.fireEnd();
    await settle(20_000);
    expect(rec.starts).toBe(2);
    expect(
      text('No microphone was found. Check that one is connected and set as the default input device, then start listening again.'),
    ).toBeTruthy();
    expect(useClientStore.getState().sessionActive).toBe(true);
  });

  it('cancels when the microphone cannot be opened', async () => {
    mic.deny = true;
    await mount('cloud');
    await start();
    expect(useClientStore.getState().error).toBe('Microphone not available — use Chrome or Edge. Session cancelled.');
    expect(requests()).toEqual(['POST /session/start', 'POST /session/stop']);
    expect(notices()[0]).toBe('Session cancelled — microphone not available.');
  });

  it('cancels 8 s after the start when the recogniser never started listening', async () => {
    await mount('cloud');
    await start();
    const rec = ScriptedRecognition.latest();
    await settle(7_999);
    expect(useClientStore.getState().sessionActive).toBe(true);
    await settle(1);
    expect(useClientStore.getState().sessionActive).toBe(false);
    expect(rec.stops).toBe(1);
    expect(text(/Microphone didn't start/)).toBeTruthy();
  });

  it('an old start check never cancels a later session', async () => {
    await mount('cloud');
    await start();
    ScriptedRecognition.latest().fireStart();
    await settle(2_000);
    await click('Stop');
    await start();
    await settle(6_500);
    expect(useClientStore.getState().sessionActive).toBe(true);
    await settle(1_500);
    expect(useClientStore.getState().sessionActive).toBe(false);
  });
});

async function listeningSession(detected: unknown[] = []) {
  server.route('POST /llm/detect', { body: { auto_answers: detected } });
  await mount('local');
  await start();
  await emit('pipeline-status', { status: 'running', message: '' });
}

describe('a listening report that comes after Stop', () => {
  const notListeningAfterStart = async () => {
    await start();
    expect(useClientStore.getState()).toMatchObject({ sessionActive: true, isListening: false });
    expect(text('Session active (speech starting...)')).toBeTruthy();
    expect(text(/^Listening/)).toBeNull();
    // The start check can still cancel the session that never listened.
    await settle(8_000);
    expect(useClientStore.getState().sessionActive).toBe(false);
    expect(text(/Microphone didn't start/)).toBeTruthy();
  };

  it('a pipeline "running" after Stop leaves the page idle, and the next start is not listening', async () => {
    await mount('local');
    await start();
    await emit('pipeline-status', { status: 'running', message: '' });
    await click('Stop');
    await emit('pipeline-status', { status: 'running', message: '' });
    expect(useClientStore.getState().isListening).toBe(false);
    await notListeningAfterStart();
  });

  it('a recogniser start event after Stop leaves the page idle, and the next start is not listening', async () => {
    await mount('cloud');
    await start();
    const old = ScriptedRecognition.latest();
    await click('Stop');
    old.fireStart();
    await settle();
    expect(useClientStore.getState().isListening).toBe(false);
    await notListeningAfterStart();
    // Nor does the old one mark a running session as listening.
    await start();
    old.fireStart();
    await settle();
    expect(useClientStore.getState().isListening).toBe(false);
    ScriptedRecognition.latest().fireStart();
    await settle();
    expect(text('Listening (cloud)')).toBeTruthy();
  });
});

describe('keyboard shortcuts', () => {
  const press = async (init: KeyboardEventInit, target: EventTarget = document) => {
    const event = new KeyboardEvent('keydown', { ...init, bubbles: true, cancelable: true });
    target.dispatchEvent(event);
    await settle();
    return event;
  };
  const signedIn = async (mode: 'local' | 'cloud', context?: string) => {
    useStartupStore.setState({ needsShortcutSetup: false, micPermission: 'granted' });
    useClientStore.setState({ isLoggedIn: true });
    await mount(mode, context);
    server.requests.length = 0;
  };

  it('Start/Stop starts without force (the context prompt can appear) and stops a running session', async () => {
    await signedIn('local', '');
    expect((await press({ key: 'S', ctrlKey: true, shiftKey: true })).defaultPrevented).toBe(true);
    expect(text('No session context set')).toBeTruthy();
    expect(requests()).toEqual([]);

    await act(async () => useSessionStore.getState().setSessionContext('Kotlin'));
    await press({ key: 's', ctrlKey: true, shiftKey: true });
    expect(requests()).toEqual(['POST /session/start']);
    expect(bridge.callsOf('start_audio_pipeline')).toEqual([{ vocab: 'Kotlin', includeMic: false }]);
    expect(useClientStore.getState().sessionActive).toBe(true);

    await press({ key: 'S', ctrlKey: true, shiftKey: true });
    expect(useClientStore.getState().sessionActive).toBe(false);
    expect(bridge.callsOf('stop_audio_pipeline')).toHaveLength(1);
    expect(requests()).toEqual(['POST /session/start', 'POST /session/stop']);
    expect(text('Start Session')).toBeTruthy();
  });

  it('Ctrl+/ focuses the ask box only during a session, and Ctrl+Enter asks what it holds', async () => {
    server.route('POST /llm/ask', (req) => ({ body: { answer: `Answer to ${String(req.body?.question)}`, model: '' } }));
    await signedIn('local');
    await press({ key: '/', ctrlKey: true });
    const box = screen.getByPlaceholderText('Start a session first...') as HTMLInputElement;
    expect(document.activeElement).not.toBe(box);

    await start();
    await emit('pipeline-status', { status: 'running', message: '' });
    expect((await press({ key: '/', ctrlKey: true })).defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(box);
    // Typed, then the focus went elsewhere: Ctrl+Enter still sends the box.
    fireEvent.input(box, { target: { value: ' What is a saga? ' } });
    act(() => box.blur());
    expect((await press({ key: 'Enter', ctrlKey: true }, document.body)).defaultPrevented).toBe(true);
    expect(server.bodiesOf('POST /llm/ask').map((b) => b?.question)).toEqual(['What is a saga?']);
    expect(text('Answer to What is a saga?')).toBeTruthy();
    expect(box.value).toBe('');
    // A blank box: Ctrl+Enter asks nothing and keeps its default action.
    expect((await press({ key: 'Enter', ctrlKey: true }, document.body)).defaultPrevented).toBe(false);
    expect(server.bodiesOf('POST /llm/ask')).toHaveLength(1);
  });
});

describe('detection', () => {
  it('makes "🔍 Auto" and "📋 From docs" cards and drops a question already answered', async () => {
    await listeningSession([
      { question: 'What is Kafka?', answer: 'A log.', model: 'm', matched_prepared: false },
      { question: 'Why this role?', answer: 'From your CV.', model: 'm', matched_prepared: true },
    ]);
    await emit('transcript-update', { text: 'So what is Kafka and why this role?', full_transcript: 'So what is Kafka and why this role?' });
    await settle(500);
    expect(text('🔍 Auto')).toBeTruthy();
    expect(text('📋 From docs')).toBeTruthy();
    expect(text('Analyzing conversation...')).toBeNull();
    server.route('POST /llm/detect', { body: { auto_answers: [{ question: 'What is Kafka', answer: 'Again.' }] } });
    await emit('transcript-update', { text: 'Tell me what Kafka is, really.', full_transcript: 'x' });
    await settle(7_500);
    expect(server.bodiesOf('POST /llm/detect')).toHaveLength(1);
    await settle(500);
    const bodies = server.bodiesOf('POST /llm/detect');
    expect(bodies).toHaveLength(2);
    expect(bodies[1]!.already_answered).toEqual(['Why this role?', 'What is Kafka?']);
    expect(text('Again.')).toBeNull();
  });

  it('shows the placeholder while detecting and only removes it on a failure', async () => {
    const answer = deferred<Reply>();
    await listeningSession();
    server.route('POST /llm/detect', () => answer.promise);
    await emit('transcript-update', { text: 'What is a monad in practice?', full_transcript: 'What is a monad in practice?' });
    await settle(500);
    expect(text('Analyzing conversation...')).toBeTruthy();
    answer.resolve({ status: 500, body: { detail: 'boom' } });
    await settle();
    expect(text('Analyzing conversation...')).toBeNull();
    expect(useClientStore.getState().error).toBeNull();
    expect(useSessionStore.getState()).toMatchObject({ detectBusy: false, pendingText: '' });
  });

  it('sends nothing with Auto-detect off', async () => {
    useAnswersStore.setState({ autoDetect: false });
    await listeningSession();
    await emit('transcript-update', { text: 'What is a monad in practice?', full_transcript: 'x' });
    await settle(10_000);
    expect(server.bodiesOf('POST /llm/detect')).toEqual([]);
  });
});

describe('asking', () => {
  beforeEach(() => {
    server.route('POST /llm/ask', (req) => ({ body: { answer: `Answer to ${String(req.body?.question)}`, model: 'prov/m-2' } }));
    server.route('POST /llm/refresh', (req) => ({ body: { answer: `Fresh ${String(req.body?.question)}`, model: '' } }));
  });

  it('sends one ask at a time: a second question waits for the first answer', async () => {
    const answer = deferred<Reply>();
    server.route('POST /llm/ask', () => answer.promise);
    await listeningSession();
    const box = screen.getByPlaceholderText('Ask anything... (Ctrl+/)') as HTMLInputElement;
    fireEvent.input(box, { target: { value: 'First?' } });
    fireEvent.keyDown(box, { key: 'Enter' });
    await settle();
    const send = screen.getByRole('button', { name: 'Send question' }) as HTMLButtonElement;
    expect(send.textContent).toBe('⏳');
    fireEvent.input(box, { target: { value: 'Second?' } });
    expect(send.disabled).toBe(true);
    fireEvent.keyDown(box, { key: 'Enter' });
    fireEvent.click(send);
    await act(async () => {
      const { askQuestion } = await import('../answers/ask');
      await Promise.race([askQuestion('Third?'), Promise.resolve()]);
    });
    await settle();
    expect(server.bodiesOf('POST /llm/ask').map((b) => b?.question)).toEqual(['First?']);
    expect(box.value).toBe('Second?');
    answer.resolve({ body: { answer: 'One.', model: '' } });
    await settle();
    expect(text('One.')).toBeTruthy();
    server.route('POST /llm/ask', { body: { answer: 'Two.', model: '' } });
    fireEvent.keyDown(box, { key: 'Enter' });
    await settle();
    expect(server.bodiesOf('POST /llm/ask').map((b) => b?.question)).toEqual(['First?', 'Second?']);
    expect(text('Two.')).toBeTruthy();
  });

  it('asks from the ask box with Enter', async () => {
    await listeningSession();
    const box = screen.getByPlaceholderText('Ask anything... (Ctrl+/)') as HTMLInputElement;
    fireEvent.input(box, { target: { value: '  What is CQRS?  ' } });
    fireEvent.keyDown(box, { key: 'Enter' });
    expect(text('Thinking about "What is CQRS?"...')).toBeTruthy();
    await settle();
    expect(text('💬 You asked')).toBeTruthy();
    expect(text('Answer to What is CQRS?')).toBeTruthy();
    expect(box.value).toBe('');
    expect(server.bodiesOf('POST /llm/ask')[0]).toEqual({
      question: 'What is CQRS?',
      doc_context: '',
      transcript: '',
      prepared_qas: 'SESSION CONTEXT: Java, Spring',
      response_mode: 'bullets',
      experience_level: 'senior',
      question_type: 'interview',
    });
  });

  it('"✎" puts a line into the box and marks it asked when sent; "→" sends a line and marks it even when the request fails', async () => {
    await listeningSession();
    await emit('transcript-update', { text: ' Explain sharding ', full_transcript: 'Explain sharding' });
    fireEvent.click(screen.getByTitle('Edit in the Ask box'));
    await settle();
    const box = screen.getByPlaceholderText(/Ask anything|Type your question/) as HTMLInputElement;
    expect(box.value).toBe('Explain sharding');
    expect(document.activeElement).toBe(box);
    fireEvent.click(screen.getByRole('button', { name: 'Send question' }));
    await settle();
    expect(screen.getByTitle('Sent to AI')).toBeTruthy();

    await emit('transcript-update', { text: 'And replication?', full_transcript: 'x' });
    server.route('POST /llm/ask', { status: 429, body: { detail: { message: 'Too many questions' } } });
    const sendButtons = screen.getAllByTitle('Send this line to the AI');
    fireEvent.click(sendButtons[0]!);
    await settle();
    expect(screen.getAllByTitle('Sent to AI')).toHaveLength(2);
    expect(text('Too many questions')).toBeTruthy();
    expect(server.bodiesOf('POST /llm/ask').map((b) => b!.question)).toEqual(['Explain sharding', 'And replication?']);
  });

  it('refreshes twice and "✎ Edit" removes only the first " (refreshed)"', async () => {
    await listeningSession();
    const box = screen.getByPlaceholderText('Ask anything... (Ctrl+/)') as HTMLInputElement;
    fireEvent.input(box, { target: { value: 'Q1' } });
    fireEvent.keyDown(box, { key: 'Enter' });
    await settle();
    await click('↻ Refresh');
    expect(text('Q: Q1 (refreshed)')).toBeTruthy();
    expect(server.bodiesOf('POST /llm/refresh')[0]).toEqual({
      question: 'Q1',
      previous_answer: 'Answer to Q1',
      doc_context: 'Q: Q1\nA: Answer to Q1',
      transcript: '',
      response_mode: 'bullets',
      experience_level: 'senior',
      question_type: 'interview',
    });
    fireEvent.click(screen.getAllByRole('button', { name: '↻ Refresh' })[0]!);
    await settle();
    expect(text('Q: Q1 (refreshed) (refreshed)')).toBeTruthy();
    expect(text('Q: Q1')).toBeTruthy();
    fireEvent.click(screen.getAllByRole('button', { name: '✎ Edit' })[0]!);
    await settle();
    expect(box.value).toBe('Q1 (refreshed)');
    expect(useAnswersStore.getState().editedLineId).toBeNull();
    fireEvent.keyDown(box, { key: 'Escape' });
    await settle();
    expect(box.value).toBe('');
  });

  it('a failed refresh shows the error and keeps the card', async () => {
    await listeningSession();
    usePageStore.getState().addToFeed({
      type: 'answer', question: 'Old?', answer: 'Old.', model: '', autoGenerated: true, matchedPrepared: false, time: '', id: 1,
    });
    server.route('POST /llm/refresh', { status: 500, body: { detail: 'Upstream down' } });
    await settle();
    await click('↻ Refresh');
    expect(text('Upstream down')).toBeTruthy();
    expect(feed().filter((i) => i.type === 'answer')).toHaveLength(1);
    expect(feed().some((i) => i.type === 'thinking')).toBe(false);
  });

  it('sends the documents and the own key: pairs in the context text, the raw text as doc_context, byok last', async () => {
    useDocumentsStore.setState({
      preparedQAs: [{ q: 'Why Go?', a: 'Speed.' }],
      rawDocText: '\n\n--- cv.txt (resume) ---\nGo dev\n\n--- notes.md (other) ---\nno pairs',
    });
    const byok = { base_url: 'https://llm.example/v1/chat/completions', model: 'mine', key: 'sk-1' };
    useByokStore.setState({ config: byok, enabled: true });
    await listeningSession();
    const box = screen.getByPlaceholderText('Ask anything... (Ctrl+/)') as HTMLInputElement;
    fireEvent.input(box, { target: { value: 'Why Go?' } });
    fireEvent.keyDown(box, { key: 'Enter' });
    await settle();
    const body = server.bodiesOf('POST /llm/ask')[0]!;
    expect(body.prepared_qas).toBe('SESSION CONTEXT: Java, Spring\n\nQ: Why Go?\nA: Speed.');
    expect(String(body.doc_context).startsWith('\n\n--- cv.txt (resume) ---\nGo dev')).toBe(true);
    expect(Object.keys(body).at(-1)).toBe('byok');
    expect(body.byok).toEqual(byok);
    useByokStore.setState({ config: null, enabled: false });
  });

  it('the ask box is disabled without a session', async () => {
    await mount('local');
    const box = screen.getByPlaceholderText('Start a session first...') as HTMLInputElement;
    expect(box.disabled).toBe(true);
  });
});

describe('sign-in, unload and the save prompt', () => {
  it('a sign-in empties the feed and documents and adopts an open server session', async () => {
    usePageStore.setState({ feed: [{ type: 'system', text: 'old', id: 1 }] });
    useDocumentsStore.setState({ preparedQAs: [{ q: 'q', a: 'a' }], rawDocText: 'raw' });
    server.route('GET /session/status', { body: { has_active_session: true, elapsed_seconds: 61.6 } });
    await mount('local');
    await act(async () => useClientStore.setState({ isLoggedIn: true }));
    await settle();
    expect(feed()).toEqual([]);
    expect(useDocumentsStore.getState()).toMatchObject({ preparedQAs: [], rawDocText: '' });
    expect(useClientStore.getState()).toMatchObject({ sessionActive: true, isListening: false });
    expect(useSessionStore.getState().elapsedSeconds).toBe(62);
    expect(text('Session active (speech starting...)')).toBeTruthy();
    await settle(2_000);
    expect(useSessionStore.getState().elapsedSeconds).toBe(64);
    usePageStore.getState().addToFeed({
      type: 'answer', question: 'Q', answer: 'A', model: '', autoGenerated: false, matchedPrepared: false, time: '', id: 2,
    });
    await click('Stop');
    expect(text('Save entire session? (1 answers, 0 transcripts)')).toBeTruthy();
    await click('Skip');
    expect(text(/Save entire session/)).toBeNull();
  });

  it('a failed save keeps the prompt and shows the error; "Save All" leaves own lines out', async () => {
    await listeningSession();
    await emit('transcript-update', { text: 'Hello there', full_transcript: 'Hello there' });
    usePageStore.getState().addToFeed({
      type: 'answer', question: 'Q', answer: 'A', model: '', autoGenerated: false, matchedPrepared: false, time: '', id: 2,
    });
    await click('Stop');
    server.route('POST /conversations/save', { status: 500, body: { detail: 'Disk full' } });
    await click('Save All');
    expect(text('Disk full')).toBeTruthy();
    expect(text(/Save entire session/)).toBeTruthy();
    server.route('POST /conversations/save', { body: {} });
    await click('Save All');
    expect(server.bodiesOf('POST /conversations/save')[1]).toMatchObject({ transcript: 'Hello there', duration_seconds: 0 });
    expect(text(/Save entire session/)).toBeNull();
  });

  it('a stop whose server request fails says "Session ended" and offers no save without answers', async () => {
    server.route('POST /session/stop', { status: 500, body: {} });
    bridge.on('stop_audio_pipeline', () => Promise.reject('not running'));
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await listeningSession();
    await click('Stop');
    expect(notices()[0]).toBe('Session ended');
    expect(text(/Save entire session/)).toBeNull();
    expect(useSessionStore.getState().sessionBusy).toBe(false);
  });

  it('the unload sends stop-all through the relay with the held token', async () => {
    await mount('local');
    window.dispatchEvent(new Event('beforeunload'));
    expect(bridge.callsOf('api_request').slice(-1)).toEqual([
      { method: 'POST', path: '/session/stop-all', body: null, token: 'access-1' },
    ]);
    tokens.accessToken = null;
    window.dispatchEvent(new Event('beforeunload'));
    expect(bridge.callsOf('api_request')).toHaveLength(1);
  });
});

describe('layout', () => {
  it('compact during a session; "▾ More" shows the documents and level line again', async () => {
    await mount('local');
    expect(text('📄 Documents')).toBeTruthy();
    expect(text('Advanced: concise, assumes deep expertise and system-level thinking.')).toBeTruthy();
    await start();
    expect(text('📄 Documents')).toBeNull();
    expect(text('Answer style')).toBeNull();
    expect(screen.getAllByRole('combobox')).toHaveLength(3);
    fireEvent.click(screen.getByTitle('Show documents, answer settings and tabs'));
    await settle();
    expect(text('📄 Documents')).toBeTruthy();
    expect(text('▴ Less')).toBeTruthy();
  });

  it('the empty feed points to the documents', async () => {
    await mount('local');
    expect(text('Upload documents and start a session.')).toBeTruthy();
    await act(async () => useDocumentsStore.setState({ preparedQAs: [{ q: 'a', a: 'b' }, { q: 'c', a: 'd' }] }));
    expect(text('2 Q&As pre-loaded. Start a session.')).toBeTruthy();
    expect(text('(2 Q&As)')).toBeTruthy();
  });

  it('changing the level changes the level line and the next request', async () => {
    await mount('local');
    fireEvent.change(screen.getByRole('combobox', { name: 'Experience level' }), { target: { value: 'junior' } });
    await settle();
    expect(text('Beginner: simpler language, more foundational explanations.')).toBeTruthy();
    expect(useAnswersStore.getState().answerSettings.experience_level).toBe('junior');
  });
});
