// A stand-in page until the real one is built: it calls a few native commands
// through the bridge and shows their answers.
const bridge = window.__OSTREL__;
const status = document.getElementById('status');
const checks = document.getElementById('checks');

function show(name, ok, detail) {
  const item = document.createElement('li');
  if (!ok) item.className = 'failed';
  const label = document.createElement('b');
  label.textContent = (ok ? '✓ ' : '✗ ') + name;
  const text = document.createElement('pre');
  text.textContent = typeof detail === 'string' ? detail : JSON.stringify(detail);
  item.append(label, text);
  checks.append(item);
}

async function check(name, cmd, args) {
  try {
    show(name, true, await bridge.invoke(cmd, args));
  } catch (error) {
    show(name, false, String(error));
  }
}

if (!bridge) {
  status.textContent = 'Running outside the desktop shell: no native bridge.';
} else {
  status.textContent = 'Connected to the native side.';
  document.getElementById('titlebar').addEventListener('mousedown', (event) => {
    if (event.button === 0 && event.target.tagName !== 'BUTTON') {
      bridge.invoke('plugin:window|start_dragging', { label: 'overlay' }).catch(() => {});
    }
  });
  document.getElementById('minimize').addEventListener('click', () => {
    bridge.invoke('plugin:window|minimize', { label: 'overlay' }).catch(() => {});
  });
  document.getElementById('close').addEventListener('click', () => {
    bridge.invoke('plugin:window|close', { label: 'overlay' }).catch(() => {});
  });
  await check('log_from_js', 'log_from_js', { message: 'Placeholder page loaded' });
  await check('get_log_path', 'get_log_path');
  await check('get_recent_logs', 'get_recent_logs', { lines: 4 });
  await check('app version', 'plugin:app|version');
}
