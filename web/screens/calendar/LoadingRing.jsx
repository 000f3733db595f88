import { Spinner } from '../../ui/primitives.jsx';

/** The page's loading view: the shared ring, centred in 16rem. */
export function LoadingRing() {
  return (
    <div className="flex items-center justify-center h-64">
      <Spinner size={32} />
    </div>
  );
}
