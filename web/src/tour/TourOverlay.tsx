export function TourOverlay() {
  return <div>TourOverlay</div>;
}
