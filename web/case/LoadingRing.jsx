import { Spinner } from '../ui/primitives.jsx';

// The case screens' loading view: the shared 32-pixel ring over a line of text.
export default function LoadingRing({ text }) {
  return (
    <div className="flex flex-col items-center gap-3 p-12">
      <Spinner size={32} />
      <div className="text-body text-text-muted">{text}</div>
    </div>
  );
}
