import { describe, expect, it } from 'vitest';
import { renderToStaticMarkup } from 'react-dom/server';
import { Button, ErrorBanner, FailureBanner, FieldLabel, LogoBlock, Modal, Spinner, TextInput, buttonClasses } from './primitives.jsx';
import { failureOrFixed, failureText, signInFailureText } from './messages.js';
import { classList } from './classList.js';

const html = (el) => renderToStaticMarkup(el);

const classesOf = (markup) => /class="([^"]*)"/.exec(markup)[1].split(' ');

describe('primitives', () => {
  it('Button defaults to a primary plain button that is enabled', () => {
    const out = html(<Button>Go</Button>);
    expect(out).toMatch(/^<button type="button" class="[^"]*">Go<\/button>$/);
    expect(classesOf(out)).toEqual(expect.arrayContaining(['bg-accent', 'text-text-on-accent', 'px-4', 'py-2', 'text-body']));
  });

  it('Button passes attributes on, puts the caller class last and is disabled while loading', () => {
    const out = html(
      <Button variant="ghost" loading className="x" onClick={() => {}} data-k="v">
        Go
      </Button>,
    );
    expect(out).toMatch(/^<button data-k="v" type="button" class="[^"]* x" disabled="">Go<\/button>$/);
  });

  // One padding and one type size each, so no two classes fight: icon-only padding wins over the
  // full width, whose type size wins over the small size.
  it.each([
    [{}, ['px-4', 'py-2'], 'text-body', 'bg-accent'],
    [{ size: 'sm' }, ['px-3', 'py-1.5'], 'text-body-sm', 'bg-accent'],
    [{ fullWidth: true }, ['px-5', 'py-3', 'w-full'], 'text-button-lg', 'bg-accent'],
    [{ fullWidth: true, size: 'sm' }, ['px-5', 'py-3'], 'text-button-lg', 'bg-accent'],
    [{ iconOnly: true, fullWidth: true }, ['p-1'], 'text-button-lg', 'text-accent'],
    [{ iconOnly: true, variant: 'danger' }, ['p-1'], 'text-body', 'text-danger'],
    [{ variant: 'ghost' }, ['px-4', 'py-2'], 'text-body', 'border-border'],
    [{ variant: 'danger' }, ['px-4', 'py-2'], 'text-body', 'bg-danger'],
  ])('Button %j', (props, padding, size, colour) => {
    const classes = buttonClasses(props);
    const list = classes.split(' ');
    expect(list).toEqual(expect.arrayContaining([...padding, size, colour]));
    expect(list.filter((c) => /^p[xy]?-/.test(c))).toHaveLength(padding.filter((c) => /^p[xy]?-/.test(c)).length);
    expect(list.filter((c) => /^text-(body|body-sm|button-lg)$/.test(c))).toHaveLength(1);
    expect(list.filter((c) => /^border-(transparent|border)$/.test(c))).toHaveLength(1);
  });

  it.each([[''], [null], [undefined]])('ErrorBanner with %j renders nothing', (message) => {
    expect(html(<ErrorBanner message={message} />)).toBe('');
  });

  it('texts are text nodes, never markup', () => {
    expect(html(<ErrorBanner message={'<img src=x onerror=alert(1)>'} />)).toMatch(/^<div data-testid="error-banner" class="[^"]*">&lt;img src=x onerror=alert\(1\)&gt;<\/div>$/);
  });

  it('LogoBlock shows the wordmark and an optional subtitle', () => {
    expect(html(<LogoBlock />)).toMatch(/^<div class="[^"]*"><h1 data-testid="logo-wordmark" class="[^"]*">QUILD<\/h1><\/div>$/);
    expect(html(<LogoBlock subtitle="Client Dashboard" />)).toMatch(/<p data-testid="logo-subtitle" class="[^"]*">Client Dashboard<\/p>/);
  });

  it('TextInput and FieldLabel pass their attributes on and put the caller class last', () => {
    expect(html(<TextInput id="a" className="wide" />)).toMatch(/^<input id="a" class="[^"]* wide"\/>$/);
    expect(html(<FieldLabel htmlFor="a">A</FieldLabel>)).toMatch(/^<label for="a" class="[^"]*">A<\/label>$/);
  });

  it('Modal renders nothing while closed and its parts in order when open', () => {
    expect(html(<Modal open={false} title="T">body</Modal>)).toBe('');
    const out = html(
      <Modal open onClose={() => {}} title="T" footer={<span>F</span>}>
        body
      </Modal>,
    );
    expect(out).toMatch(
      /^<div class="[^"]*"><div data-testid="modal" role="dialog" aria-modal="true" class="[^"]*"><button type="button" class="[^"]*" aria-label="Close"><svg.*<\/svg><\/button><div class="[^"]*">T<\/div><div class="[^"]*">body<\/div><div class="[^"]*"><span>F<\/span><\/div><\/div><\/div>$/,
    );
  });

  it.each([
    // layout, the title's element, whether the cross shares a row with the title, aria-modal
    ['corner', 'div', false, true],
    ['titled', 'h2', true, false],
    ['divided', 'div', true, true],
    ['sheet', 'h2', true, true],
  ])('Modal layout %s: title in a %s, cross in the title row %s, marked modal %s', (layout, tag, inRow, modal) => {
    const out = html(
      <Modal open layout={layout} label="Named" onClose={() => {}} title="T" footer={<span>F</span>}>
        <p>body</p>
      </Modal>,
    );
    expect(out).toContain('role="dialog"');
    expect(out).toContain('aria-label="Named"');
    expect(out.includes('aria-modal="true"')).toBe(modal);
    expect(out).toMatch(new RegExp(`<${tag} class="[^"]*">T</${tag}>`));
    const row = new RegExp(`<div class="[^"]*"><${tag} class="[^"]*">T</${tag}><button type="button" class="[^"]*" aria-label="Close">`);
    expect(row.test(out)).toBe(inRow);
    expect(out.indexOf('<p>body</p>')).toBeLessThan(out.indexOf('<span>F</span>'));
  });

  it('Modal draws its box as the element asked for and passes the remaining props to it', () => {
    const out = html(
      <Modal open as="form" layout="divided" name="credentials" title="T">
        body
      </Modal>,
    );
    expect(out).toMatch(/^<div class="[^"]*"><form name="credentials" data-testid="modal" role="dialog"/);
  });

  it('Spinner is 40 px by default and announces itself', () => {
    expect(html(<Spinner />)).toMatch(/^<div class="[^"]*" role="status" aria-label="Loading" style="width:40px;height:40px"><\/div>$/);
  });

  it('FailureBanner is an alert with its text and a Retry button', () => {
    expect(html(<FailureBanner message="Failed to load" onRetry={() => {}} />)).toMatch(
      /^<div role="alert" class="[^"]*">Failed to load <button type="button" class="[^"]*">Retry<\/button><\/div>$/,
    );
  });

  it('FailureBanner with an icon is one line: icon, text, then Retry only when there is something to retry', () => {
    const icon = <i>!</i>;
    expect(html(<FailureBanner icon={icon} message="Failed" onRetry={() => {}} />)).toMatch(
      /^<div role="alert" class="flex [^"]*"><i>!<\/i><span class="flex-1">Failed<\/span><button type="button" class="[^"]*">Retry<\/button><\/div>$/,
    );
    expect(html(<FailureBanner icon={icon} message="Not found" />)).toMatch(/^<div role="alert" class="[^"]*"><i>!<\/i><span class="flex-1">Not found<\/span><\/div>$/);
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
