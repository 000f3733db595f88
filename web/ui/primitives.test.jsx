import { describe, expect, it } from 'vitest';
import { renderToStaticMarkup } from 'react-dom/server';
import { Button, ErrorBanner, FieldLabel, LogoBlock, Modal, Spinner, TextInput } from './primitives.jsx';
import { failureOrFixed, failureText, signInFailureText } from './messages.js';
import { classList } from './classList.js';

const html = (el) => renderToStaticMarkup(el);

describe('primitives', () => {
  it('Button defaults to a primary plain button', () => {
    expect(html(<Button>Go</Button>)).toBe('<button type="button" class="btn btn--primary">Go</button>');
  });

  it('Button joins its classes in order and is disabled while loading', () => {
    const out = html(
      <Button variant="ghost" size="sm" iconOnly fullWidth loading className="x" onClick={() => {}} data-k="v">
        Go
      </Button>,
    );
    expect(out).toBe(
      '<button data-k="v" type="button" class="btn btn--ghost btn--size-sm btn--icon-only btn--full x" disabled="">Go</button>',
    );
  });

  it.each([[''], [null], [undefined]])('ErrorBanner with %j renders nothing', (message) => {
    expect(html(<ErrorBanner message={message} />)).toBe('');
  });

  it('texts are text nodes, never markup', () => {
    expect(html(<ErrorBanner message={'<img src=x onerror=alert(1)>'} />)).toBe(
      '<div class="error-banner">&lt;img src=x onerror=alert(1)&gt;</div>',
    );
  });

  it('LogoBlock shows the wordmark and an optional subtitle', () => {
    expect(html(<LogoBlock />)).toBe('<div class="quild-logo"><h1 class="quild-logo__wordmark">QUILD</h1></div>');
    expect(html(<LogoBlock subtitle="Client Dashboard" />)).toContain('<p class="quild-logo__subtitle">Client Dashboard</p>');
  });

  it('TextInput and FieldLabel carry their base classes', () => {
    expect(html(<TextInput id="a" className="wide" />)).toBe('<input id="a" class="input wide"/>');
    expect(html(<FieldLabel htmlFor="a">A</FieldLabel>)).toBe('<label for="a" class="label">A</label>');
  });

  it('Modal renders nothing while closed and its parts in order when open', () => {
    expect(html(<Modal open={false} title="T">body</Modal>)).toBe('');
    const out = html(
      <Modal open onClose={() => {}} title="T" footer={<span>F</span>}>
        body
      </Modal>,
    );
    expect(out).toMatch(
      /^<div class="modal__overlay"><div class="modal__box"><button type="button" class="modal__close" aria-label="Close"><svg.*<\/svg><\/button><div class="modal__title">T<\/div><div class="modal__body">body<\/div><div class="modal__footer"><span>F<\/span><\/div><\/div><\/div>$/,
    );
  });

  it('Spinner is 40 px by default and announces itself', () => {
    expect(html(<Spinner />)).toBe('<div class="spinner" role="status" aria-label="Loading" style="width:40px;height:40px"></div>');
  });
});

describe('classList', () => {
  it('drops empty names', () => {
    expect(classList('a', '', undefined, null, 'b')).toBe('a b');
  });
});

describe('failure display rules', () => {
  it.each([
    ['Database not unlocked', 'Database not unlocked', 'Fixed', 'Database not unlocked'],
    [new Error('network down'), 'network down', 'network down', 'network down'],
    [{ odd: 1 }, '[object Object]', 'Fixed', 'Fixed'],
  ])('%j', (failure, a, b, c) => {
    expect(failureText(failure)).toBe(a);
    expect(failureOrFixed(failure, 'Fixed')).toBe(b);
    expect(signInFailureText(failure, 'Fixed')).toBe(c);
  });
});
