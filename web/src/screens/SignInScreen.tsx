// The sign-in screen: the form card, the account links and the way into the
// guided tour.
import { useEffect, useState } from 'preact/hooks';
import { useStore } from 'zustand';
import { ACCOUNT_URL } from '../config';
import { openExternal } from '../native';
import { useTheme } from '../state/theme';
import { startTour } from '../tour/tourStore';
import { MONO } from '../ui/globalStyle';
import { OpacityControl } from '../ui/opacityControl';
import { Notice, ScreenFrame, StartupHeader } from './ScreenFrame';
import { useStartupStore } from './startupStore';
import { COUNTDOWN_TICK_MS, createSignInForm, signInButtonEnabled, signInButtonLabel, type Field } from './signInForm';
import { tintedColours } from '../ui/styles';

export function SignInScreen() {
  const { c, s, f: fills } = useTheme();
  const [{ form, submit, tick }] = useState(createSignInForm);
  const f = useStore(form);
  const reason = useStartupStore((st) => st.signInReason);

  useEffect(() => {
    if (f.lockUntil === 0) return;
    const timer = setInterval(() => {
      if (!tick()) clearInterval(timer);
    }, COUNTDOWN_TICK_MS);
    return () => clearInterval(timer);
  }, [f.lockUntil]);

  const enabled = signInButtonEnabled(f);
  const fieldStyle = (field: Exclude<Field, null>) => ({
    width: '100%',
    padding: field === 'password' ? '9px 36px 9px 11px' : '9px 11px',
    fontSize: '13px',
    fontFamily: 'inherit',
    color: c.t1,
    background: s.inputBg,
    border: `1px solid ${f.focused === field ? c.acc : s.border}`,
    boxShadow: f.focused === field ? `0 0 0 2px ${c.acc}` : 'none',
    borderRadius: '8px',
  });
  const label = { fontSize: '10px', fontFamily: MONO, color: c.t3, letterSpacing: '0.5px', marginBottom: '4px', display: 'block' };
  const link = { background: 'none', border: 'none', fontSize: '11px', padding: 0 };

  return (
    <ScreenFrame>
      <StartupHeader subtitle="Your invisible edge" right={<OpacityControl />} />
      <div style={{ flex: 1, display: 'flex', flexDirection: 'column', alignItems: 'center', justifyContent: 'center', padding: '16px', overflow: 'auto' }}>
        <div
          style={{
            width: '100%',
            maxWidth: '320px',
            background: s.card,
            border: `1px solid ${s.border}`,
            borderRadius: '12px',
            padding: '20px',
            display: 'flex',
            flexDirection: 'column',
            gap: '12px',
          }}
        >
          <div>
            <div style={{ fontSize: '18px', fontWeight: 700, color: c.t1 }}>Welcome back</div>
            <div style={{ fontSize: '12px', color: c.t2, marginTop: '4px' }}>Sign in to your Ostrel account</div>
          </div>
          <div>
            <label style={label}>EMAIL</label>
            <input
              type="text"
              inputMode="email"
              autoComplete="email"
              autoCapitalize="off"
              spellcheck={false}
              name="email"
              placeholder="you@example.com"
              value={f.email}
              onInput={(event) => form.setState({ email: (event.currentTarget as HTMLInputElement).value })}
              onFocus={() => form.setState({ focused: 'email' })}
              onBlur={() => form.setState({ focused: null })}
              onKeyDown={(event) => {
                if (event.key === 'Enter' && form.getState().password !== '') void submit();
              }}
              style={fieldStyle('email')}
            />
          </div>
          <div>
            <label style={label}>PASSWORD</label>
            <div style={{ position: 'relative' }}>
              <input
                type={(f.showPassword ? 'text' : 'password') as 'text'}
                name="password"
                placeholder="Enter your password"
                value={f.password}
                onInput={(event) => form.setState({ password: (event.currentTarget as HTMLInputElement).value })}
                onFocus={() => form.setState({ focused: 'password' })}
                onBlur={() => form.setState({ focused: null })}
                onKeyDown={(event) => {
                  if (event.key === 'Enter') void submit();
                }}
                style={fieldStyle('password')}
              />
              <button
                type="button"
                aria-label={f.showPassword ? 'Hide password' : 'Show password'}
                onClick={() => form.setState({ showPassword: !f.showPassword })}
                style={{
                  position: 'absolute',
                  right: '6px',
                  top: '50%',
                  transform: 'translateY(-50%)',
                  background: 'none',
                  border: 'none',
                  fontSize: '13px',
                  color: c.t3,
                }}
              >
                {f.showPassword ? '🙈' : '👁'}
              </button>
            </div>
          </div>
          {reason && !f.error && <Notice kind="warning">{reason}</Notice>}
          {f.error && <Notice kind="error">{f.error}</Notice>}
          {f.lockSeconds > 0 && <Notice kind="warning">{`Too many attempts. Please wait ${f.lockSeconds}s.`}</Notice>}
          <button
            type="button"
            disabled={!enabled}
            onClick={() => void submit()}
            style={{
              width: '100%',
              padding: '10px',
              border: 'none',
              borderRadius: '8px',
              fontSize: '13px',
              fontWeight: 600,
              background: enabled ? fills.indigo : c.accG,
              color: enabled ? '#fff' : c.t3,
            }}
          >
            {signInButtonLabel(f)}
          </button>
          <div style={{ borderTop: `1px solid ${s.border}`, paddingTop: '10px', display: 'flex', justifyContent: 'space-between' }}>
            <button type="button" onClick={() => openExternal(ACCOUNT_URL)} style={{ ...link, color: c.acc }}>
              Create account
            </button>
            <button type="button" onClick={() => openExternal(ACCOUNT_URL)} style={{ ...link, color: c.t3 }}>
              Forgot password?
            </button>
          </div>
        </div>
        <div style={{ marginTop: '16px', display: 'flex', flexDirection: 'column', alignItems: 'center', gap: '6px' }}>
          <div style={{ fontSize: '11px', color: c.t3 }}>First time here?</div>
          <button
            type="button"
            onClick={startTour}
            style={{
              padding: '7px 14px',
              borderRadius: '8px',
              ...tintedColours(c.acc, c.accG),
              fontSize: '12px',
              fontWeight: 600,
            }}
          >
            ▶ Take a Tour
          </button>
          <div style={{ fontSize: '10px', color: c.t3 }}>Explore all features — no sign-in needed</div>
        </div>
      </div>
    </ScreenFrame>
  );
}
