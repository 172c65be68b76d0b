// The three answer settings: a labels row with help, the choice lists and the
// level line (the labels and the level line hide in the compact layout).
import { HelpTooltip } from '../ui/helpTooltip';
import { useTheme } from '../state/theme';
import { useAnswersStore, type AnswerSettings } from './answersStore';
import { LEVEL_LINES, SETTING_LISTS } from './settingsOptions';
import { optionColours, selectColours } from '../ui/styles';

export function AnswerSettingsPanel({ compact }: { compact: boolean }) {
  const theme = useTheme();
  const { c } = theme;
  const settings = useAnswersStore((a) => a.answerSettings);
  const setSetting = useAnswersStore((a) => a.setSetting);
  return (
    <div data-demo="demo-answer-settings" style={{ display: 'flex', flexDirection: 'column', gap: '3px' }}>
      {!compact && (
        <div style={{ display: 'flex', gap: '6px', fontSize: '9.5px', color: c.t3 }}>
          {SETTING_LISTS.map((list) => (
            <span key={list.key} style={{ flex: 1 }}>
              {list.label}
              <HelpTooltip text={list.tooltip} />
            </span>
          ))}
        </div>
      )}
      <div style={{ display: 'flex', gap: '6px' }}>
        {SETTING_LISTS.map((list) => (
          <div key={list.key} style={{ flex: 1, minWidth: 0, position: 'relative' }}>
            <select
              aria-label={list.label}
              value={settings[list.key]}
              onChange={(event) =>
                setSetting(list.key, event.currentTarget.value as AnswerSettings[typeof list.key])
              }
              style={{
                width: '100%',
                fontSize: '10.5px',
                padding: '4px 16px 4px 4px',
                borderRadius: '6px',
                ...selectColours(theme),
              }}
            >
              {list.options.map((option) => (
                <option key={option.value} value={option.value} style={optionColours(theme)}>
                  {option.label}
                </option>
              ))}
            </select>
            <span
              aria-hidden="true"
              style={{
                position: 'absolute',
                right: '6px',
                top: '50%',
                transform: 'translateY(-50%)',
                fontSize: '8px',
                color: c.t2,
                pointerEvents: 'none',
              }}
            >
              ▼
            </span>
          </div>
        ))}
      </div>
      {!compact && <div style={{ fontSize: '9.5px', color: c.t3 }}>{LEVEL_LINES[settings.experience_level]}</div>}
    </div>
  );
}
