// The ask box: a one-line field and its send button.
import { useState } from 'preact/hooks';
import { useClientStore } from '../state/clientStore';
import { useTheme } from '../state/theme';
import { useAnswersStore } from './answersStore';
import { askQuestion, registerAskInput } from './ask';
import { accentColours } from '../ui/styles';

export function askPlaceholder(sessionActive: boolean, focused: boolean): string {
  if (!sessionActive) return 'Start a session first...';
  return focused ? 'Type your question, Enter to send' : 'Ask anything... (Ctrl+/)';
}

export function AskBox() {
  const { c, s, f } = useTheme();
  const sessionActive = useClientStore((st) => st.sessionActive);
  const question = useAnswersStore((a) => a.question);
  const asking = useAnswersStore((a) => a.asking);
  const [focused, setFocused] = useState(false);
  const lit = focused && sessionActive;

  const onInput = (value: string) => {
    if (!useClientStore.getState().sessionActive) return;
    const answers = useAnswersStore.getState();
    answers.set(value.trim() === '' ? { question: value, editedLineId: null } : { question: value });
  };

  return (
    <div data-demo="demo-ask" style={{ display: 'flex', gap: '6px' }}>
      <input
        ref={registerAskInput}
        type="text"
        value={question}
        disabled={!sessionActive}
        placeholder={askPlaceholder(sessionActive, focused)}
        onFocus={() => setFocused(true)}
        onBlur={() => setFocused(false)}
        onInput={(event) => onInput(event.currentTarget.value)}
        onKeyDown={(event) => {
          if (event.key === 'Enter' && useClientStore.getState().sessionActive) {
            event.preventDefault();
            void askQuestion();
          } else if (event.key === 'Escape') {
            useAnswersStore.getState().set({ question: '', editedLineId: null });
          }
        }}
        style={{
          flex: 1,
          minWidth: 0,
          fontSize: '12px',
          padding: '7px 10px',
          borderRadius: '8px',
          color: c.t1,
          background: lit ? c.accG : s.inputBg,
          border: `1px solid ${lit ? c.acc : s.border}`,
          boxShadow: lit ? `0 0 0 2px ${c.accG}` : 'none',
          opacity: sessionActive ? 1 : 0.6,
        }}
      />
      <button
        type="button"
        aria-label="Send question"
        disabled={!sessionActive || question.trim() === '' || asking}
        onClick={() => void askQuestion()}
        style={{
          width: '34px',
          borderRadius: '8px',
          ...accentColours({ f }),
          fontSize: '13px',
          opacity: !sessionActive || question.trim() === '' || asking ? 0.4 : 1,
        }}
      >
        {asking ? '⏳' : '→'}
      </button>
    </div>
  );
}
