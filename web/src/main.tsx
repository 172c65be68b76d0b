import { render } from 'preact';
import { StrictMode } from 'preact/compat';
import { App } from './App';
import { loadTokensFromSession } from './api/tokens';
import { followMotionState } from './ui/motion';

loadTokensFromSession();
followMotionState();
render(
  <StrictMode>
    <App />
  </StrictMode>,
  document.getElementById('root')!,
);
