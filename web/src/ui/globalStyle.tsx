// The page's global style sheet, rendered as a style element at the top of
// every screen.
import { pausedMotionRule } from './motion';

export const SANS = "'DM Sans', system-ui, sans-serif";
export const MONO = "'JetBrains Mono', monospace";

export const globalStyleSheet = `@import url('https://fonts.googleapis.com/css2?family=DM+Sans:wght@400;500;600;700&family=JetBrains+Mono:wght@400;500&display=swap');
*, *::before, *::after { box-sizing: border-box; margin: 0; padding: 0; cursor: default !important; user-select: none; -webkit-user-select: none; }
*:hover, *:active, *:focus { cursor: default !important; }
input, select, textarea { user-select: text; -webkit-user-select: text; caret-color: transparent; }
*:focus, *:focus-visible { outline: none; }
::-webkit-scrollbar { width: 4px; }
::-webkit-scrollbar-track { background: transparent; }
::-webkit-scrollbar-thumb { background: rgba(128,128,160,0.3); border-radius: 2px; }
button { font-family: inherit; }
html, body, #root { height: 100%; margin: 0; overflow: hidden; background: transparent; }
#root > * { height: 100%; overflow: hidden; }
${pausedMotionRule}`;

export function GlobalStyle() {
  return <style>{globalStyleSheet}</style>;
}
