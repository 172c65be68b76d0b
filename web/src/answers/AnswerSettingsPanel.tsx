// The three answer settings: a labels row with help, the choice lists and the
// level line (the labels and the level line hide in the compact layout).
import { HelpTooltip } from '../ui/helpTooltip';
import { useTheme } from '../state/theme';
import { useAnswersStore, type AnswerSettings } from './answersStore';
import { LEVEL_LINES, SETTING_LISTS } from './settingsOptions';
import { fieldColours } from '../ui/styles';

export function AnswerSettingsPanel({ compact }: { compact: boolean }) {
  const { c, s } = useTheme();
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
          <select
            key={list.key}
            aria-label={list.label}
            value={settings[list.key]}
            onChange={(event) =>
              setSetting(list.key, event.currentTarget.value as AnswerSettings[typeof list.key])
            }
            style={{
              flex: 1,
              minWidth: 0,
              fontSize: '10.5px',
              padding: '4px',
              borderRadius: '6px',
              ...fieldColours({ c, s }),
            }}
          >
            {list.options.map((option) => (
              <option key={option.value} value={option.value}>
                {option.label}
              </option>
            ))}
          </select>
        ))}
      </div>
      {!compact && <div style={{ fontSize: '9.5px', color: c.t3 }}>{LEVEL_LINES[settings.experience_level]}</div>}
    </div>
  );
}
