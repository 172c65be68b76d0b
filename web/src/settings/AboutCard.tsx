// The About card: version, audio mode, the tour button and the logs viewer.
import { APP_VERSION } from '../config';
import { inShell } from '../native';
import { useClientStore } from '../state/clientStore';
import { isLocalAudio, usePageStore } from '../state/pageStore';
import { useTheme } from '../state/theme';
import { startTour } from '../tour/tourStore';
import { MONO } from '../ui/globalStyle';
import { Icon } from '../ui/icons';
import { Card } from './Card';
import { closeLogsViewer, openLogsViewer, useLogsViewerStore } from './logsViewer';
import { textButton, tintedColours } from '../ui/styles';

export function AboutCard() {
  const { c, s } = useTheme();
  const local = usePageStore((st) => isLocalAudio(st));
  const tourActive = usePageStore((st) => st.tourActive);
  const sessionActive = useClientStore((st) => st.sessionActive);
  const line = { fontSize: '11px', color: c.t2, marginTop: '4px' };
  return (
    <Card demo="demo-about" icon="info" title=" About">
      <div style={{ ...line, color: c.t1, marginTop: '6px' }}>{`Ostrel v${APP_VERSION}`}</div>
      <div style={line}>By Harrowmint Software</div>
      <div style={line}>
        Audio: {local ? <span style={{ color: c.acc }}>Local</span> : <span style={{ color: c.grn }}>Cloud</span>}
      </div>
      {inShell && <div style={line}>Desktop app</div>}
      <button
        type="button"
        disabled={sessionActive || tourActive}
        title={sessionActive ? 'Stop your session to take the tour' : undefined}
        onClick={startTour}
        style={{
          marginTop: '8px',
          padding: '6px 12px',
          fontSize: '11px',
          borderRadius: '6px',
          ...tintedColours(c.acc, c.accG),
          opacity: sessionActive ? 0.4 : 1,
        }}
      >
        ▶ Take a Tour
      </button>
      <div data-demo="demo-logs" style={{ borderTop: `1px solid ${s.border}`, marginTop: '10px', paddingTop: '8px' }}>
        <LogsSection />
      </div>
    </Card>
  );
}

function LogsSection() {
  const { c, s } = useTheme();
  const { open, path, text } = useLogsViewerStore();
  if (!open) {
    return (
      <button
        type="button"
        onClick={() => void openLogsViewer()}
        style={{ display: 'flex', alignItems: 'center', ...textButton(c.acc) }}
      >
        <Icon name="file-text" /> View Logs
      </button>
    );
  }
  return (
    <div>
      <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center' }}>
        <span style={{ fontSize: '11px', fontWeight: 600, color: c.t1 }}>Recent Logs</span>
        <button type="button" onClick={closeLogsViewer} style={textButton(c.t2)}>
          × Close
        </button>
      </div>
      {path !== '' && (
        <div data-log-path style={{ fontSize: '9px', fontFamily: MONO, color: c.t3, wordBreak: 'break-all', marginTop: '4px' }}>
          {path}
        </div>
      )}
      <div
        data-log-text
        style={{
          marginTop: '6px',
          maxHeight: '160px',
          overflowY: 'auto',
          whiteSpace: 'pre-wrap',
          wordBreak: 'break-all',
          fontSize: '9px',
          fontFamily: MONO,
          color: c.t2,
          background: s.inputBg,
          border: `1px solid ${s.border}`,
          borderRadius: '6px',
          padding: '6px 8px',
          userSelect: 'text',
        }}
      >
        {text}
      </div>
    </div>
  );
}
