// The frame of one Settings card, with its heading.
import type { ComponentChildren } from 'preact';
import { useTheme } from '../state/theme';
import { HelpTooltip } from '../ui/helpTooltip';
import { Icon } from '../ui/icons';
import { cardBox } from '../ui/styles';

export function Card({
  demo,
  icon,
  title,
  help,
  right,
  children,
}: {
  demo: string;
  icon: string;
  title: string;
  help?: string;
  right?: ComponentChildren;
  children?: ComponentChildren;
}) {
  const { c, s } = useTheme();
  return (
    <div
      data-demo={demo}
      style={{ ...cardBox(s), padding: '10px 12px', marginBottom: '8px' }}
    >
      <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', gap: '8px' }}>
        <div style={{ display: 'flex', alignItems: 'center', fontSize: '12px', fontWeight: 600, color: c.t1 }}>
          <Icon name={icon} />
          {title}
          {help && <HelpTooltip text={help} />}
        </div>
        {right}
      </div>
      {children}
    </div>
  );
}
