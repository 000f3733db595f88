/** The page's loading view: a spinning ring with a blue lower edge, centred in 16rem. */
export function LoadingRing() {
  return (
    <div className="flex items-center justify-center h-64">
      <div className="animate-spin rounded-full h-8 w-8 border-b-2 border-info-strong" role="status" aria-label="Loading" />
    </div>
  );
}
