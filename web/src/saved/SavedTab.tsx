export function SavedTab() {
  return <div>SavedTab</div>;
}
