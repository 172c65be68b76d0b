// The Session tab's controls: without a session the context field, Start and
// Auto-detect (and the context prompt); with one the listening indicator or
// status line, "▾ More"/"▴ Less" and Stop.
import { useRef } from 'preact/hooks';
import { inShell } from '../native';
import { useClientStore } from '../state/clientStore';
import { isLocalAudio, usePageStore } from '../state/pageStore';
import { formatShortcut, useShortcutStore } from '../state/shortcuts';
import { useTheme } from '../state/theme';
import { HelpTooltip } from '../ui/helpTooltip';
import { Icon } from '../ui/icons';
import { barPulse, LOOPING_MOTION } from '../ui/motion';
import { useAnswersStore } from '../answers/answersStore';
import { AUTO_DETECT_TOOLTIP } from '../answers/settingsOptions';
import { recognitionConstructor } from './cloudRecognizer';
import { SESSION_CONTEXT_MAX, useSessionStore } from './sessionStore';
import { startSession, stopSession } from './sessionOps';
import { accentColours, cardBox, fieldColours, outlinedButton } from '../ui/styles';

export const CONTEXT_TOOLTIP =
  'Give the AI background on this specific session — tech stack, role, or topics — so its answers are more relevant from the start.';

export function listeningLabel(localAudio: boolean): string {
  return `Listening${localAudio ? ' (local)' : ' (cloud)'}`;
}

function ListeningIndicator() {
  const { c } = useTheme();
  const localAudio = usePageStore(isLocalAudio);
  return (
    <div style={{ display: 'flex', alignItems: 'center', gap: '8px' }}>
      <div style={{ display: 'flex', alignItems: 'center', gap: '2px', height: '24px' }}>
        {[0, 1, 2, 3, 4].map((i) => (
          <span
            key={i}
            {...LOOPING_MOTION}
            style={{
              width: '3px',
              height: '6px',
              borderRadius: '2px',
              background: c.grn,
              animation: barPulse(i),
            }}
          />
        ))}
      </div>
      <span style={{ fontSize: '11px', fontWeight: 600, color: c.grn }}>{listeningLabel(localAudio)}</span>
    </div>
  );
}

function ActiveRow() {
  const theme = useTheme();
  const { c } = theme;
  const isListening = useClientStore((st) => st.isListening);
  const statusText = useSessionStore((st) => st.statusText);
  const showMore = usePageStore((p) => p.showMore);
  const button = outlinedButton(theme);
  return (
    <div style={{ display: 'flex', alignItems: 'center', gap: '6px' }}>
      <div style={{ flex: 1, minWidth: 0 }}>
        {isListening ? (
          <ListeningIndicator />
        ) : (
          <span style={{ fontSize: '11px', color: c.amb }}>{statusText || 'Session active (speech starting...)'}</span>
        )}
      </div>
      <button
        type="button"
        title={showMore ? 'Hide options for more answer space' : 'Show documents, answer settings and tabs'}
        style={button}
        onClick={() => usePageStore.getState().setShowMore(!showMore)}
      >
        {showMore ? '▴ Less' : '▾ More'}
      </button>
      <button
        type="button"
        style={{ ...button, color: '#fff', background: c.red, border: 'none', fontWeight: 600 }}
        onClick={() => void stopSession()}
      >
        Stop
      </button>
    </div>
  );
}

function IdleControls() {
  const theme = useTheme();
  const { c, s } = theme;
  const sessionContext = useSessionStore((st) => st.sessionContext);
  const starting = useSessionStore((st) => st.starting);
  const contextPromptShown = useSessionStore((st) => st.contextPromptShown);
  const autoDetect = useAnswersStore((a) => a.autoDetect);
  const toggle = useShortcutStore((st) => st.shortcuts.toggleSession);
  const contextField = useRef<HTMLInputElement>(null);
  const canStart = inShell || recognitionConstructor() !== undefined;
  const disabled = starting || !canStart;
  const smallButton = outlinedButton(theme, 'normal', true);

  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: '6px' }}>
      <div data-demo="demo-context">
        <div style={{ fontSize: '10px', color: c.t3, marginBottom: '3px' }}>
          Session context
          <HelpTooltip text={CONTEXT_TOOLTIP} />
        </div>
        <input
          ref={contextField}
          type="text"
          value={sessionContext}
          maxLength={SESSION_CONTEXT_MAX}
          placeholder="Session context: Java, Spring Boot, microservices... (optional)"
          onInput={(event) => useSessionStore.getState().setSessionContext(event.currentTarget.value)}
          style={{
            width: '100%',
            fontSize: '11.5px',
            padding: '6px 8px',
            borderRadius: '6px',
            ...fieldColours({ c, s }),
          }}
        />
      </div>
      <div style={{ display: 'flex', alignItems: 'center', gap: '10px' }}>
        <button
          type="button"
          data-demo="demo-start"
          disabled={disabled}
          onClick={() => void startSession()}
          style={{
            flex: 1,
            display: 'flex',
            flexDirection: 'column',
            alignItems: 'center',
            gap: '2px',
            padding: '8px 0',
            borderRadius: '8px',
            ...accentColours(theme),
            opacity: disabled ? 0.5 : 1,
          }}
        >
          <span style={{ display: 'flex', alignItems: 'center', gap: '6px', fontSize: '13px', fontWeight: 600 }}>
            {starting ? (
              '⏳ Starting...'
            ) : (
              <>
                <Icon name="mic" size={14} />
                Start Session
              </>
            )}
          </span>
          <span style={{ fontSize: '9px', opacity: 0.8 }}>{formatShortcut(toggle.mod, toggle.key)}</span>
        </button>
        <label data-demo="demo-autodetect" style={{ display: 'flex', alignItems: 'center', gap: '4px', fontSize: '11px', color: c.t2 }}>
          <input
            type="checkbox"
            checked={autoDetect}
            onChange={(event) => useAnswersStore.getState().set({ autoDetect: event.currentTarget.checked })}
          />
          Auto-detect
          <HelpTooltip text={AUTO_DETECT_TOOLTIP} />
        </label>
      </div>
      {contextPromptShown && (
        <div style={{ ...cardBox(s), border: `1px solid ${c.amb}`, padding: '8px 10px' }}>
          <div style={{ fontSize: '12px', fontWeight: 600, color: c.amb }}>No session context set</div>
          <div style={{ fontSize: '11px', color: c.t2, margin: '4px 0 6px' }}>
            Without context (tech stack, role, topics), AI answers may be less accurate. Add details in the field above.
          </div>
          <div style={{ display: 'flex', gap: '6px' }}>
            <button
              type="button"
              style={smallButton}
              onClick={() => {
                useSessionStore.getState().set({ contextPromptShown: false });
                void startSession(true);
              }}
            >
              Start Anyway
            </button>
            <button
              type="button"
              style={smallButton}
              onClick={() => {
                useSessionStore.getState().set({ contextPromptShown: false });
                contextField.current?.focus();
              }}
            >
              Add Context
            </button>
          </div>
        </div>
      )}
    </div>
  );
}

export function SessionControls() {
  const sessionActive = useClientStore((st) => st.sessionActive);
  return sessionActive ? <ActiveRow /> : <IdleControls />;
}
