export function SessionTab() {
  return <div>SessionTab</div>;
}
