// The case screens' loading view: a 32-pixel ring turning once a second over a line of text. The
// ring turns on its own layer, so its frames do not repaint the page while a large list is being
// read.

export default function LoadingRing({ text }) {
  return (
    <div className="flex flex-col items-center gap-3 p-12">
      <div
        role="status"
        aria-label="Loading"
        className="w-8 h-8 rounded-full border-[3px] border-border border-t-accent animate-spin will-change-transform"
      />
      <div className="text-body text-text-muted">{text}</div>
    </div>
  );
}
