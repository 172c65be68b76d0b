// A failure shown in red above its screen's content, with × to dismiss it.
import { useTheme } from '../state/theme';

export function DismissableAlert({
  message,
  onDismiss,
  style,
  ...attributes
}: {
  message: string;
  onDismiss: () => void;
  style?: Record<string, string | number>;
} & Record<`data-${string}`, string>) {
  const { c } = useTheme();
  return (
    <div
      role="alert"
      {...attributes}
      style={{
        display: 'flex',
        alignItems: 'flex-start',
        gap: '6px',
        fontSize: '11px',
        color: c.red,
        background: c.redG,
        borderRadius: '6px',
        padding: '6px 8px',
        ...style,
      }}
    >
      <span style={{ flex: 1, wordBreak: 'break-word' }}>{message}</span>
      <button
        type="button"
        aria-label="Dismiss"
        onClick={onDismiss}
        style={{ border: 'none', background: 'transparent', color: c.red, fontSize: '13px', lineHeight: 1 }}
      >
        ×
      </button>
    </div>
  );
}
