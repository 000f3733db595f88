import { EmptyState, PageHead } from './primitives.jsx';

// A page that is only announced: heading, one line, and a framed note where its content will go.
export default function PlaceholderPage({ heading, line, box }) {
  return (
    <div>
      <PageHead title={heading} subtitle={line} tone="report" className="mb-8" />
      <EmptyState>{box}</EmptyState>
    </div>
  );
}
