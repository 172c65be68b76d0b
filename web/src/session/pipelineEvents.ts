// The native pipeline's five events and what each does to the page. They are
// applied whenever they come, also after a stop.
import { useClientStore } from '../state/clientStore';
import { useSessionStore } from './sessionStore';
import { addLineNotice, addTranscriptLine } from './feedNotices';

export interface TranscriptPayload {
  text?: string;
  full_transcript?: string;
  audio_duration?: number;
}
export interface TextPayload {
  text?: string;
}
export interface StatusPayload {
  status?: string;
  message?: string;
}

export function onTranscriptUpdate({ text = '', full_transcript = '' }: TranscriptPayload): void {
  if (text.trim() === '') return;
  useClientStore.getState().setInterim('');
  const session = useSessionStore.getState();
  session.set({ fullTranscript: full_transcript, pendingText: `${session.pendingText} ${text}` });
  addTranscriptLine(text);
}

export function onTranscriptPartial({ text = '' }: TextPayload): void {
  useClientStore.getState().setInterim(text);
}

export function onTranscriptMic({ text = '' }: TextPayload): void {
  const line = text.trim();
  if (line !== '') addTranscriptLine(line, 'you');
}

export function onMicStatus({ status, message }: StatusPayload): void {
  if (status === 'running') {
    addLineNotice('Also transcribing your microphone. Your lines stay on this computer unless you send one to the AI.');
  } else if (status === 'error') {
    addLineNotice(`Your microphone isn't being transcribed: ${message || 'unknown problem'}`);
  }
}

export function onPipelineStatus({ status, message = '' }: StatusPayload): void {
  const session = useSessionStore.getState();
  session.set({ statusText: message });
  if (status === 'running') {
    // A pipeline that reports running after Stop leaves the page idle.
    if (useClientStore.getState().sessionActive) useClientStore.getState().setListening(true);
    session.set({ statusText: '' });
  } else if (status === 'error') {
    useClientStore.getState().setError(message);
    session.set({ statusText: '' });
  }
}

export const PIPELINE_EVENTS = {
  'transcript-update': onTranscriptUpdate,
  'transcript-partial': onTranscriptPartial,
  'transcript-mic': onTranscriptMic,
  'mic-status': onMicStatus,
  'pipeline-status': onPipelineStatus,
} as const;
