import type { Screen } from './screenOrder';

export function StartupScreen({ screen }: { screen: Exclude<Screen, 'main'> }) {
  return <div data-screen={screen}>{screen}</div>;
}
