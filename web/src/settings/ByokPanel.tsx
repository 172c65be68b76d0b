// The own-key panel: the user's own OpenAI-compatible endpoint, model and key.
import { useEffect, useRef, useState } from 'preact/hooks';
import type { TargetedEvent, TargetedKeyboardEvent } from 'preact';
import { loadByok, saveByok } from '../state/byok';
import { useTheme } from '../state/theme';
import { testByokEndpoint } from './byokTest';
import type { ByokTestResult } from './byokTest';
import { CUSTOM_INDEX, currentRecord, moveHighlight, presetIndexFor, providerLabels, providerPresets } from './byokPanelRules';
import { cardBox, fieldColours, tintedColours } from '../ui/styles';

export function ByokPanel() {
  const { c, s } = useTheme();
  const [enabled, setEnabled] = useState(false);
  const [baseUrl, setBaseUrl] = useState(providerPresets[0].base_url);
  const [model, setModel] = useState(providerPresets[0].model);
  const [key, setKey] = useState('');
  const [presetIndex, setPresetIndex] = useState(0);
  const [keyShown, setKeyShown] = useState(false);
  const [testing, setTesting] = useState(false);
  const [testResult, setTestResult] = useState<ByokTestResult | null>(null);
  const [savedMark, setSavedMark] = useState(false);
  const [listOpen, setListOpen] = useState(false);
  const [highlight, setHighlight] = useState(-1);
  const providerBlock = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let live = true;
    void loadByok().then(({ config, enabled: storedEnabled }) => {
      if (!live) return;
      if (config) {
        setBaseUrl(String(config.base_url ?? ''));
        setModel(String(config.model ?? ''));
        setKey(String(config.key ?? ''));
        setPresetIndex(presetIndexFor(String(config.base_url ?? '')));
      }
      setEnabled(storedEnabled);
    });
    return () => {
      live = false;
    };
  }, []);

  // While the list is open, a press outside the provider block or Escape closes it.
  useEffect(() => {
    if (!listOpen) return undefined;
    const onPress = (event: MouseEvent) => {
      if (!providerBlock.current?.contains(event.target as Node)) setListOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') setListOpen(false);
    };
    document.addEventListener('mousedown', onPress);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onPress);
      document.removeEventListener('keydown', onKey);
    };
  }, [listOpen]);

  const { record, complete } = currentRecord(baseUrl, model, key);

  const select = (index: number) => {
    setPresetIndex(index);
    setTestResult(null);
    setListOpen(false);
    if (index < CUSTOM_INDEX) {
      setBaseUrl(providerPresets[index].base_url);
      setModel(providerPresets[index].model);
    }
  };

  const openList = () => {
    setListOpen(true);
    setHighlight(presetIndex);
  };

  const onProviderKey = (event: TargetedKeyboardEvent<HTMLButtonElement>) => {
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      if (!listOpen) openList();
      else setHighlight(moveHighlight(highlight, event.key === 'ArrowDown' ? 1 : -1));
    } else if ((event.key === 'Enter' || event.key === ' ') && listOpen && highlight >= 0) {
      event.preventDefault();
      select(highlight);
    }
  };

  const edit = (setter: (value: string) => void) => (event: TargetedEvent<HTMLInputElement>) => {
    setter(event.currentTarget.value);
    setTestResult(null);
  };

  const runTest = async () => {
    setTestResult(null);
    setTesting(true);
    const result = await testByokEndpoint(record);
    setTesting(false);
    setTestResult(result);
  };

  const save = () => {
    void saveByok(complete ? record : null, enabled && complete);
    setSavedMark(true);
    setTimeout(() => setSavedMark(false), 1500);
  };

  const onSwitch = () => {
    const next = !enabled;
    setEnabled(next);
    void saveByok(complete ? record : null, next && complete);
  };

  const label = { display: 'block', fontSize: '10px', color: c.t2, margin: '8px 0 3px' };
  const field = {
    width: '100%',
    padding: '6px 8px',
    fontSize: '11px',
    borderRadius: '6px',
    ...fieldColours({ c, s }),
  };
  const button = {
    padding: '6px 12px',
    fontSize: '11px',
    borderRadius: '6px',
    border: `1px solid ${s.border}`,
    background: s.btnBg,
    color: c.t1,
  };

  return (
    <div style={{ ...cardBox(s), padding: '10px 12px', marginBottom: '8px' }}>
      <label style={{ display: 'flex', alignItems: 'center', gap: '6px', fontSize: '12px', fontWeight: 600, color: c.t1 }}>
        <input type="checkbox" checked={enabled} onChange={onSwitch} style={{ accentColor: c.acc }} />
        Use my own AI key
        <span style={{ marginLeft: 'auto', fontSize: '10px', fontWeight: 400, color: enabled ? c.grn : c.t3 }}>{enabled ? 'On' : 'Off'}</span>
      </label>
      <div style={{ fontSize: '10px', color: c.t3, lineHeight: 1.5, marginTop: '4px' }}>
        Your key is stored only on this device and sent straight to your chosen provider for each request. It's never saved on our servers.
        You're responsible for your provider's usage, costs, and terms.
      </div>

      <div ref={providerBlock} style={{ position: 'relative' }}>
        <span style={label}>Provider</span>
        <button
          type="button"
          aria-haspopup="listbox"
          aria-expanded={listOpen}
          onClick={() => (listOpen ? setListOpen(false) : openList())}
          onKeyDown={onProviderKey}
          style={{ ...field, display: 'flex', justifyContent: 'space-between', textAlign: 'left' }}
        >
          <span>{providerLabels[presetIndex]}</span>
          <span style={{ color: c.t3 }}>{listOpen ? '▴' : '▾'}</span>
        </button>
        {listOpen && (
          <div
            role="listbox"
            onMouseLeave={() => setHighlight(-1)}
            style={{
              position: 'absolute',
              left: 0,
              right: 0,
              zIndex: 10,
              marginTop: '2px',
              borderRadius: '6px',
              border: `1px solid ${s.border}`,
              background: s.inputBg,
              boxShadow: '0 4px 16px rgba(0,0,0,0.25)',
            }}
          >
            {providerLabels.map((name, index) => (
              <div
                key={name}
                role="option"
                aria-selected={index === presetIndex}
                data-highlighted={index === highlight ? '' : undefined}
                onMouseEnter={() => setHighlight(index)}
                onMouseDown={(event) => {
                  event.preventDefault();
                  select(index);
                }}
                style={{
                  display: 'flex',
                  justifyContent: 'space-between',
                  padding: '5px 8px',
                  fontSize: '11px',
                  color: index === presetIndex ? c.acc : c.t1,
                  background: index === highlight ? c.accG : 'transparent',
                }}
              >
                <span>{name}</span>
                {index === presetIndex && <span>✓</span>}
              </div>
            ))}
          </div>
        )}
      </div>

      <label style={label}>
        Endpoint URL (OpenAI-compatible /chat/completions)
        <input
          type="text"
          value={baseUrl}
          placeholder="https://api.example.com/v1/chat/completions"
          spellcheck={false}
          onInput={edit(setBaseUrl)}
          style={{ ...field, marginTop: '3px' }}
        />
      </label>
      <label style={label}>
        Model
        <input type="text" value={model} placeholder="model-name" spellcheck={false} onInput={edit(setModel)} style={{ ...field, marginTop: '3px' }} />
      </label>
      <label style={label}>
        API key
        <div style={{ display: 'flex', gap: '4px', marginTop: '3px' }}>
          <input
            type={(keyShown ? 'text' : 'password') as 'text'}
            value={key}
            placeholder="sk-…"
            autocomplete="off"
            spellcheck={false}
            onInput={edit(setKey)}
            style={field}
          />
          <button type="button" onClick={() => setKeyShown(!keyShown)} style={button}>
            {keyShown ? 'Hide' : 'Show'}
          </button>
        </div>
      </label>

      <div style={{ display: 'flex', alignItems: 'center', gap: '6px', marginTop: '10px' }}>
        <button type="button" disabled={!complete || testing} onClick={() => void runTest()} style={{ ...button, opacity: !complete || testing ? 0.5 : 1 }}>
          {testing ? 'Testing…' : 'Test'}
        </button>
        <button
          type="button"
          disabled={!complete && enabled}
          onClick={save}
          style={{ ...button, ...tintedColours(c.acc, c.accG), opacity: complete ? 1 : 0.5 }}
        >
          Save
        </button>
        {savedMark && <span style={{ fontSize: '11px', color: c.grn }}>Saved ✓</span>}
      </div>
      {testResult && (
        <div role="status" style={{ fontSize: '10px', marginTop: '6px', color: testResult.ok ? c.grn : c.red, wordBreak: 'break-word' }}>
          {testResult.message}
        </div>
      )}
    </div>
  );
}
