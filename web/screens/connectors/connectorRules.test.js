import { describe, expect, it } from 'vitest';
import {
  badgeText,
  buildEntries,
  cardButton,
  hasFields,
  initialValues,
  inputType,
  managedWrite,
  sections,
  valuesText,
} from './connectorRules.js';

const schema = { configuration: [], credentials: [{ name: 'k' }] };
const row = (code, over = {}) => ({ code, name: code, provider: 'P', mvpStatus: 'LIVE', isManagedByQuild: false, ...over });
const en = (connectorCode, status, credentialSource) => ({ connectorCode, status, credentialSource });
const codes = (list) => list.map((e) => e.row.code);

describe('entries and sections', () => {
  const catalog = [
    row('M_LIVE', { isManagedByQuild: true, credentialSchema: schema }),
    row('M_SOON', { isManagedByQuild: true, mvpStatus: 'COMING_SOON' }),
    row('M_PILOT', { isManagedByQuild: true, mvpStatus: 'PILOT' }),
    row('OWN', { credentialSchema: schema }),
    row('OWN_SOON', { credentialSchema: schema, mvpStatus: 'COMING_SOON' }),
    row('NO_SCHEMA'),
    row('BYOP_ON', { credentialSchema: schema }),
    row('QUILD_ON'),
    row('OTHER_ON', { isManagedByQuild: false }),
    row('PENDING', { isManagedByQuild: false, credentialSchema: schema }),
    row('TWICE', { isManagedByQuild: true }),
  ];
  const enablements = [
    en('BYOP_ON', 'CONNECTED', 'BYOP'),
    en('QUILD_ON', 'CONNECTED', 'QUILD'),
    en('OTHER_ON', 'CONNECTED', 'PARTNER'),
    en('PENDING', 'PENDING', 'BYOP'),
    en('TWICE', 'CONNECTED', 'QUILD'),
    en('TWICE', 'DISCONNECTED', 'QUILD'),
    en('NOT_IN_CATALOG', 'CONNECTED', 'QUILD'),
  ];
  const entries = buildEntries(catalog, enablements);

  it('follow the catalogue; the last enablement of a code counts; unknown codes are dropped', () => {
    expect(codes(entries)).toEqual(catalog.map((r) => r.code));
    expect(entries.find((e) => e.row.code === 'TWICE').enablement.status).toBe('DISCONNECTED');
    expect(entries.find((e) => e.row.code === 'OWN').enablement).toBeNull();
  });

  it('are grouped into the managed section, own-account cards and own-account choices', () => {
    const s = sections(entries);
    expect(codes(s.managed)).toEqual(['M_LIVE', 'M_SOON', 'M_PILOT', 'QUILD_ON', 'OTHER_ON', 'TWICE']);
    expect(codes(s.ownCards)).toEqual(['BYOP_ON']);
    // A managed row stands among the choices too; a status other than CONNECTED is no enablement.
    expect(codes(s.ownChoices)).toEqual(['M_LIVE', 'OWN', 'PENDING']);
  });

  const cards = [
    ['M_LIVE', 'connect', null],
    ['M_SOON', 'coming-soon', null],
    ['M_PILOT', null, null],
    ['BYOP_ON', 'disconnect', 'YOUR ACCOUNT'],
    ['QUILD_ON', 'disconnect', 'QUILD'],
    ['OTHER_ON', 'disconnect', null],
    ['PENDING', 'connect', null],
    ['TWICE', 'connect', null],
  ];
  it.each(cards)('%s: button %s, badge %s', (code, button, badge) => {
    const entry = entries.find((e) => e.row.code === code);
    expect(cardButton(entry)).toBe(button);
    expect(badgeText(entry)).toBe(badge);
  });

  it('an empty catalogue gives no entries', () => {
    expect(buildEntries([], enablements)).toEqual([]);
  });
});

describe('credential dialog', () => {
  it.each([
    ['text', 'text'],
    ['password', 'password'],
    ['email', 'email'],
    ['url', 'url'],
    ['number', 'number'],
    ['tel', 'tel'],
    [undefined, 'text'],
    ['select', 'text'],
    ['file', 'text'],
    ['hidden', 'text'],
    ['checkbox', 'text'],
    ['PASSWORD', 'text'],
  ])('input type %s is drawn as %s', (type, drawn) => {
    expect(inputType(type)).toBe(drawn);
  });

  it('starts each field at its default, else empty text', () => {
    expect(initialValues([{ name: 'a', default: 'x' }, { name: 'b' }, { name: 'c', default: null }, { name: 'd', default: 0 }])).toEqual({
      a: 'x',
      b: '',
      c: '',
      d: 0,
    });
    expect(initialValues(undefined)).toEqual({});
  });

  it('sends values in the order of the schema', () => {
    const fields = [{ name: 'sid' }, { name: 'token' }];
    expect(valuesText(fields, { token: 't', sid: 's', stray: 'x' })).toBe('{"sid":"s","token":"t"}');
    expect(valuesText([], {})).toBe('{}');
  });

  it.each([
    [undefined, false],
    [{}, false],
    [{ configuration: [], credentials: [] }, false],
    [{ credentials: [{ name: 'a' }] }, true],
    [{ configuration: [{ name: 'a' }] }, true],
  ])('schema %j has fields: %s', (s, has) => {
    expect(hasFields(s)).toBe(has);
  });
});

describe('managed tier write', () => {
  it.each([
    [{ value: 'SG.key', configuration: { fromEmail: 'a@b' } }, 'SG.key', '{"fromEmail":"a@b"}'],
    [{ value: 'tok' }, 'tok', '{}'],
    [{ configuration: null }, '', 'null'],
    [{ value: 'päss' }, 'päss', '{}'],
  ])('%j', (credential, value, configuration) => {
    const args = managedWrite('C1', credential);
    expect(args).toEqual({
      connectorCode: 'C1',
      tier: 'TIER1',
      configuration,
      credentialBytes: Array.from(new TextEncoder().encode(value)),
    });
  });

  it('credential bytes are UTF-8', () => {
    expect(managedWrite('C', { value: 'é€' }).credentialBytes).toEqual([0xc3, 0xa9, 0xe2, 0x82, 0xac]);
  });
});
