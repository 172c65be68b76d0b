// The documents panel: three upload buttons, the upload list and the note.
import { useRef, useState } from 'preact/hooks';
import { usePageStore } from '../state/pageStore';
import { useTheme } from '../state/theme';
import { useDocumentsStore } from './documentsStore';
import { DOC_TYPES, statusColour, uploadDocument, type DocType, type UploadEntry } from './uploads';
import { cardBox, outlinedColours } from '../ui/styles';

export function DocumentsPanel() {
  const { c, s } = useTheme();
  const preparedCount = useDocumentsStore((d) => d.preparedQAs.length);
  const hasRawText = useDocumentsStore((d) => d.rawDocText !== '');
  const tourActive = usePageStore((p) => p.tourActive);
  const [uploads, setUploads] = useState<UploadEntry[]>([]);
  const [preparing, setPreparing] = useState(false);
  const inputs = useRef<Record<string, HTMLInputElement | null>>({});
  const disabled = preparing || tourActive;

  const choose = async (docType: DocType, input: HTMLInputElement) => {
    const file = input.files?.[0];
    input.value = '';
    if (!file || usePageStore.getState().tourActive) return;
    setPreparing(true);
    try {
      await uploadDocument(file, docType, setUploads);
    } finally {
      setPreparing(false);
    }
  };

  return (
    <div
      data-demo="demo-docs"
      style={{ ...cardBox(s), padding: '8px 10px', fontSize: '11px' }}
    >
      <div style={{ fontWeight: 600, color: c.t1, marginBottom: '6px' }}>
        📄 Documents{' '}
        {!tourActive &&
          (preparedCount > 0 ? (
            <span style={{ color: c.grn }}>({preparedCount} Q&As)</span>
          ) : hasRawText ? (
            <span style={{ color: c.amb }}>(loaded)</span>
          ) : null)}
      </div>
      <div style={{ display: 'flex', gap: '6px' }}>
        {DOC_TYPES.map(({ label, docType }) => (
          <div key={docType} style={{ flex: 1, opacity: disabled ? 0.4 : 1 }}>
            <button
              type="button"
              disabled={disabled}
              onClick={() => inputs.current[docType]?.click()}
              style={{
                width: '100%',
                padding: '5px 0',
                fontSize: '10px',
                borderRadius: '6px',
                ...outlinedColours({ c, s }),
              }}
            >
              + {label}
            </button>
            <input
              ref={(el) => {
                inputs.current[docType] = el;
              }}
              type="file"
              accept=".txt,.md"
              disabled={disabled}
              data-doc-type={docType}
              style={{ display: 'none' }}
              onChange={(event) => void choose(docType, event.currentTarget)}
            />
          </div>
        ))}
      </div>
      {!tourActive && uploads.length > 0 && (
        <div style={{ marginTop: '6px' }}>
          {uploads.map((entry, i) => (
            <div key={i} style={{ display: 'flex', justifyContent: 'space-between', gap: '6px', fontSize: '10px' }}>
              <span style={{ color: c.t2, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{entry.name}</span>
              <span style={{ color: c[statusColour(entry.status)] }}>{entry.status}</span>
            </div>
          ))}
        </div>
      )}
      <div style={{ marginTop: '6px', fontSize: '9.5px', color: c.t3, lineHeight: 1.4 }}>
        Add documents <b style={{ color: c.amb }}>before your call</b>: the file picker shows on screen share. Keep each file short,
        with key points and keywords only (.txt or .md). Only the start of a long file is used.
      </div>
    </div>
  );
}
