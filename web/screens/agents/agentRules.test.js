import { describe, expect, it } from 'vitest';
import { accepted, addBody, agentList, editBody, filterAgents, formProblem, roleLabel } from './agentRules.js';

describe('search', () => {
  const agents = [
    { id: '1', name: 'Joanne Park', email: 'jp@x' },
    { id: '2', name: 'Luis Ortega', email: 'annex.desk@x' },
    { id: '3', name: 'Bo Li', email: 'bo@x' },
    { id: '4', email: 'no-name@x' },
    { id: '5', name: 'İlkay' },
  ];
  it.each([
    ['', ['1', '2', '3', '4', '5']],
    ['ANN', ['1', '2']],
    ['ann ', []],
    ['o l', ['3']],
    [' ', ['1', '2', '3']],
    ['no-name', ['4']],
    ['ilkay', []],
  ])('%j shows %j', (text, ids) => {
    expect(filterAgents(agents, text).map((a) => a.id)).toEqual(ids);
  });
});

describe('role label', () => {
  it.each([
    ['AGENT', 'Agent'],
    ['SENIOR AGENT', 'Senior Agent'],
    ['team lead', 'Team Lead'],
    [undefined, 'Agent'],
    [null, 'Agent'],
    ['', 'Agent'],
  ])('%j reads %j', (role, label) => {
    expect(roleLabel(role)).toBe(label);
  });
});

describe('accepted replies', () => {
  it.each([
    [{ success: true }, true],
    [{}, true],
    [{ success: 'no' }, true],
    [{ success: false }, false],
    [null, false],
    [false, false],
    [0, false],
    ['', false],
    [undefined, false],
  ])('%j: %s', (reply, ok) => {
    expect(accepted(reply)).toBe(ok);
  });
});

describe('form', () => {
  const form = (over) => ({ name: 'Ann', email: 'a@x', password: 'pw', phone: '', ...over });
  it.each([
    [form({ name: '  ', email: '' }), true, 'Name is required'],
    [form({ email: ' ', password: '' }), true, 'Email is required'],
    [form({ password: '   ' }), true, 'Password is required'],
    [form({ password: '' }), false, null],
    [form({ password: ' p ' }), true, null],
  ])('%j (adding %s): %s', (f, adding, problem) => {
    expect(formProblem(f, { adding })).toBe(problem);
  });

  it('adding sends the texts as typed, an empty phone as null, the role and active', () => {
    expect(addBody(form({ name: ' Ann ', password: ' p ', phone: '' }))).toEqual({
      name: ' Ann ',
      email: 'a@x',
      password: ' p ',
      phone: null,
      role: 'AGENT',
      isActive: true,
    });
    expect(addBody(form({ phone: '  ' })).phone).toBe('  ');
    expect(Object.keys(addBody(form()))).toEqual(['name', 'email', 'password', 'phone', 'role', 'isActive']);
  });

  it('editing never sends a password or a role', () => {
    expect(editBody(form({ phone: '' }), false)).toEqual({ name: 'Ann', email: 'a@x', phone: null, isActive: false });
  });
});

describe('list', () => {
  it.each([[{ data: [{ id: 1 }] }, 1], [{ data: null }, 0], [{}, 0], [null, 0], [{ data: {} }, 0], [{ data: 'x' }, 0]])('%j', (reply, n) => {
    expect(agentList(reply)).toHaveLength(n);
  });
});

describe('list elements of the wrong shape', () => {
  it('skips elements that are no records and reads name, e-mail and phone as texts', () => {
    const reply = { data: [null, 7, ['x'], { id: 'a', name: { en: 'Ann' }, email: 5, phone: null, role: 'AGENT', isActive: true }] };
    expect(agentList(reply)).toEqual([{ id: 'a', name: '', email: '5', phone: '', role: 'AGENT', isActive: true }]);
    expect(filterAgents(agentList(reply), '5')).toHaveLength(1);
  });
});
