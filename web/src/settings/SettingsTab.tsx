export function SettingsTab() {
  return <div>SettingsTab</div>;
}
