// The microphone access screen.
import { useTheme } from '../state/theme';
import { Icon } from '../ui/icons';
import { requestMicrophone } from './microphone';
import { CentredContent, ScreenFrame, Spinner, StartupHeader } from './ScreenFrame';
import { useStartupStore } from './startupStore';
import { accentColours } from '../ui/styles';

const PURPOSE = 'Ostrel listens to your calls and meetings to provide real-time AI answers.';

export function MicrophoneScreen() {
  const { c, s, f } = useTheme();
  const micPermission = useStartupStore((st) => st.micPermission);
  const denied = micPermission === 'denied';
  const button = (text: string) => (
    <button
      type="button"
      onClick={() => void requestMicrophone()}
      style={{ marginTop: '6px', padding: '10px 22px', borderRadius: '8px', fontSize: '13px', fontWeight: 600, ...accentColours({ f }) }}
    >
      {text}
    </button>
  );
  return (
    <ScreenFrame>
      <StartupHeader subtitle="Microphone access" />
      <CentredContent>
        <div
          style={{
            width: '48px',
            height: '48px',
            borderRadius: '50%',
            display: 'flex',
            alignItems: 'center',
            justifyContent: 'center',
            background: denied ? c.redG : c.accG,
            color: denied ? c.red : c.acc,
          }}
        >
          <Icon name="mic" size={24} />
        </div>
        {micPermission === 'checking' ? (
          <>
            <Spinner size={24} />
            <div style={{ fontSize: '12px', color: c.t2 }}>Requesting microphone access...</div>
          </>
        ) : denied ? (
          <>
            <div style={{ fontSize: '16px', fontWeight: 700, color: c.t1 }}>Microphone access denied</div>
            <div style={{ fontSize: '12px', color: c.t2, lineHeight: 1.6, maxWidth: '300px' }}>
              {`${PURPOSE} It cannot work without microphone access.`}
            </div>
            <div
              style={{
                fontSize: '11px',
                color: c.t2,
                lineHeight: 1.6,
                maxWidth: '300px',
                background: s.card,
                border: `1px solid ${s.border}`,
                borderRadius: '8px',
                padding: '8px 10px',
              }}
            >
              To fix this: open your <b>Windows Settings → Privacy &amp; Security → Microphone</b> and allow access for this app, then click
              Try Again.
            </div>
            {button('Try Again')}
          </>
        ) : (
          <>
            <div style={{ fontSize: '16px', fontWeight: 700, color: c.t1 }}>Microphone access required</div>
            <div style={{ fontSize: '12px', color: c.t2, lineHeight: 1.6, maxWidth: '300px' }}>
              {`${PURPOSE} Please allow microphone access when prompted.`}
            </div>
            {button('Allow Microphone')}
          </>
        )}
      </CentredContent>
    </ScreenFrame>
  );
}
