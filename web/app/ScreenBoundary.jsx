import { Component, Fragment } from 'react';
import { useLocation } from 'react-router';
import { Button, ErrorBanner } from '../ui/primitives.jsx';

/** The one console line of a page that failed while drawing (the root's handler for caught errors). */
export function logScreenFailure(error) {
  console.error('Screen failed while drawing:', error);
}

function failureMessage(error) {
  if (error instanceof Error && error.message !== '') return error.message;
  return String(error);
}

// Catches what a page throws while drawing, so the frame around it stays: the page's place shows
// the failure with its text and "Retry", which mounts the page afresh. Any navigation (a new
// location key, also to the same path) clears the failure and draws the page anew.
class Boundary extends Component {
  constructor(props) {
    super(props);
    this.state = { error: null, shownKey: props.resetKey, attempt: 0 };
    this.retry = () => this.setState((s) => ({ error: null, attempt: s.attempt + 1 }));
  }

  static getDerivedStateFromError(error) {
    return { error };
  }

  static getDerivedStateFromProps(props, state) {
    if (props.resetKey === state.shownKey) return null;
    if (state.error === null) return { shownKey: props.resetKey };
    return { error: null, shownKey: props.resetKey, attempt: state.attempt + 1 };
  }

  render() {
    const { error, attempt } = this.state;
    if (error === null) return <Fragment key={attempt}>{this.props.children}</Fragment>;
    return (
      <div role="alert" data-testid="screen-failure" className="mx-auto max-w-md">
        <h2 className="text-lg font-semibold mb-2">This page could not be shown</h2>
        <ErrorBanner message={failureMessage(error)} />
        <Button onClick={this.retry}>Retry</Button>
      </div>
    );
  }
}

/** One page of the route table inside its failure boundary. */
export default function ScreenBoundary({ children }) {
  const location = useLocation();
  return <Boundary resetKey={location.key}>{children}</Boundary>;
}
