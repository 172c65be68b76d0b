// The Audio Mode card: Cloud or Local transcription, and the microphone.
import type { ComponentChildren } from 'preact';
import { inShell } from '../native';
import { isLocalAudio, usePageStore } from '../state/pageStore';
import { writeLocal } from '../state/storage';
import { useTheme } from '../state/theme';
import { Icon } from '../ui/icons';
import { Card } from './Card';

function Option({
  selected,
  colour,
  disabled,
  indent,
  onClick,
  children,
}: {
  selected: boolean;
  colour: string;
  disabled?: boolean;
  indent?: boolean;
  onClick(): void;
  children: ComponentChildren;
}) {
  const { s } = useTheme();
  return (
    <div
      role="radio"
      aria-checked={selected}
      aria-disabled={disabled}
      onClick={() => !disabled && onClick()}
      style={{
        display: 'flex',
        gap: '8px',
        marginTop: '8px',
        marginLeft: indent ? '18px' : 0,
        padding: '8px 10px',
        borderRadius: '6px',
        border: `1px solid ${selected ? colour : s.border}`,
        opacity: disabled ? 0.4 : 1,
      }}
    >
      <input type="radio" checked={selected} disabled={disabled} readOnly style={{ accentColor: colour, marginTop: '2px' }} />
      <div style={{ flex: 1, fontSize: '11px' }}>{children}</div>
    </div>
  );
}

export function AudioModeCard() {
  const { c } = useTheme();
  const audioMode = usePageStore((s) => s.audioMode);
  const transcribeMic = usePageStore((s) => s.transcribeMic);
  const local = isLocalAudio({ audioMode });
  const choose = (mode: 'cloud' | 'local') => {
    usePageStore.getState().setAudioMode(mode);
    writeLocal('ostrel_audio_mode', mode);
  };
  const small = { fontSize: '10px', color: c.t2, lineHeight: 1.5, marginTop: '3px' };
  return (
    <Card
      demo="demo-audio"
      icon="headphones"
      title=" Audio Mode"
      help="How Ostrel captures audio. Cloud uses browser speech-to-text (needs VB-Cable for speaker audio). Local uses your machine's native audio capture and runs transcription offline."
    >
      <Option selected={audioMode === 'cloud'} colour={c.grn} onClick={() => choose('cloud')}>
        <div style={{ fontWeight: 600, color: c.t1 }}>
          ☁️ Cloud{' '}
          <span style={{ fontSize: '9px', color: c.grn, background: c.grnG, borderRadius: '4px', padding: '1px 5px' }}>Recommended</span>
        </div>
        <div style={small}>
          Best accuracy. Needs a one-time VB-Cable setup. Audio is sent to an online speech service. Supports multiple languages. Only the
          other side of the call is transcribed.
        </div>
      </Option>
      <Option selected={audioMode === 'local'} colour={c.acc} disabled={!inShell} onClick={() => choose('local')}>
        <div style={{ fontWeight: 600, color: c.t1, display: 'flex', alignItems: 'center' }}>
          <Icon name="monitor" /> Local {!inShell && <span style={{ fontWeight: 400, color: c.t3 }}>(Desktop app only)</span>}
        </div>
        <div style={small}>No VB-Cable needed. Audio never leaves your computer. English only.</div>
        <div style={{ ...small, color: c.amb }}>⚠ Lower accuracy for technical terms compared to Cloud mode.</div>
      </Option>
      {local && (
        <Option
          selected={transcribeMic}
          colour={c.grn}
          indent
          onClick={() => {
            const on = !transcribeMic;
            usePageStore.getState().setTranscribeMic(on);
            writeLocal('ostrel_transcribe_mic', on ? '1' : '0');
          }}
        >
          <div style={{ fontWeight: 600, color: c.t1 }}>🎙️ Also transcribe my microphone</div>
          <div style={small}>
            Off: only the other side is transcribed. On: your own voice appears as "You" lines. It is transcribed on this computer and never
            sent to the AI unless you press → or ✎ on a line. You choose whether to save your lines.
          </div>
          <div style={small}>
            Use headphones: with speakers, your microphone is ignored while the other side is talking. Needs Windows "Let desktop apps access
            your microphone". Applies from the next session.
          </div>
        </Option>
      )}
    </Card>
  );
}
