import { useCallback, useEffect, useRef, useState } from 'react';
import { Calendar, Mail, Pencil, Phone, Plus, Save, Search, Shield, Trash2, UserCheck, UserCog, UserX } from 'lucide-react';
import { apiClient, apiPath } from '../../bridge/api.js';
import { useMounted, useNewestLoad } from '../../ui/hooks.js';
import { Card, FieldLabel, Modal, PageHead, Spinner, TextInput } from '../../ui/primitives.jsx';
import { accepted, addBody, agentList, editBody, filterAgents, formProblem, roleLabel } from './agentRules.js';

const EMPTY_FORM = { name: '', email: '', password: '', phone: '' };

// The page's buttons: accent ("Add Agent", the dialog's save) and grey (Cancel).
const BUTTON = 'inline-flex items-center gap-gap-sm py-gap-md px-grid-gap border-0 rounded-button font-medium cursor-pointer';
const PRIMARY = `${BUTTON} bg-accent text-text-on-accent hover:bg-accent-hover disabled:opacity-60 disabled:cursor-not-allowed`;
const CANCEL = `${BUTTON} bg-badge-neutral-bg text-text-normal`;
const ICON_BUTTON = 'inline-flex p-gap-xs border-0 rounded-button bg-transparent cursor-pointer';
const LINE = 'flex items-center gap-gap-xs text-text-muted text-body-sm [overflow-wrap:anywhere]';
const BADGE = 'ml-gap-xs py-px px-gap-sm rounded-pill text-badge font-semibold';

function joined(createdAt) {
  const d = new Date(createdAt);
  return Number.isNaN(d.getTime()) ? '' : d.toLocaleDateString();
}

function AgentCard({ agent, onToggle, onEdit, onDelete }) {
  const name = agent.name ?? '';
  return (
    <Card tone="tile" data-testid="agent-card" data-agent-id={agent.id} className="p-card-padding shadow-card">
      <div className="flex justify-between items-start gap-gap-sm">
        <div className="flex gap-grid-gap-sm min-w-0">
          <div className="flex flex-none items-center justify-center w-12 h-12 rounded-full bg-accent-tint-icon text-accent text-header-title font-semibold" aria-hidden="true">
            {name.charAt(0).toUpperCase()}
          </div>
          <div className="min-w-0">
            <div className="text-card-heading font-semibold">{name}</div>
            <div className={`${LINE} [&>svg]:flex-none`}>
              <Mail size={14} aria-hidden="true" />
              {/* A long address stays on one line, cut with an ellipsis; the whole of it is the tooltip. */}
              <span data-testid="agent-email" className="min-w-0 overflow-hidden text-ellipsis whitespace-nowrap" title={agent.email}>
                {agent.email}
              </span>
            </div>
          </div>
        </div>
        <div className="flex gap-gap-2xs">
          <button
            type="button"
            className={`${ICON_BUTTON} ${agent.isActive ? 'text-success' : 'text-danger'}`}
            title={agent.isActive ? 'Deactivate' : 'Activate'}
            aria-label={agent.isActive ? 'Deactivate' : 'Activate'}
            onClick={() => onToggle(agent)}
          >
            {agent.isActive ? <UserCheck size={18} aria-hidden="true" /> : <UserX size={18} aria-hidden="true" />}
          </button>
          <button type="button" className={`${ICON_BUTTON} text-text-muted`} title="Edit" aria-label="Edit" onClick={() => onEdit(agent)}>
            <Pencil size={18} aria-hidden="true" />
          </button>
          <button type="button" className={`${ICON_BUTTON} text-text-muted hover:text-danger`} title="Delete" aria-label="Delete" onClick={() => onDelete(agent)}>
            <Trash2 size={18} aria-hidden="true" />
          </button>
        </div>
      </div>
      <div className="flex flex-col gap-gap-sm mt-grid-gap pt-grid-gap-sm border-t border-border">
        {agent.phone ? (
          <div data-testid="agent-detail" className={LINE}>
            <Phone size={14} aria-hidden="true" />
            <span>{agent.phone}</span>
          </div>
        ) : null}
        <div data-testid="agent-detail" className={LINE}>
          <Shield size={14} aria-hidden="true" />
          <span>{roleLabel(agent.role)}</span>
          <span className={`${BADGE} ${agent.isActive ? 'bg-success-tint text-success' : 'bg-danger-tint text-danger'}`}>
            {agent.isActive ? 'Active' : 'Inactive'}
          </span>
        </div>
        <div data-testid="agent-detail" className={LINE}>
          <Calendar size={14} aria-hidden="true" />
          <span>Joined {joined(agent.createdAt)}</span>
        </div>
      </div>
    </Card>
  );
}

export default function AgentsScreen() {
  const [agents, setAgents] = useState([]);
  const [loading, setLoading] = useState(true);
  const [search, setSearch] = useState('');
  const [adding, setAdding] = useState(false);
  const [editing, setEditing] = useState(null);
  const [form, setForm] = useState(EMPTY_FORM);
  const [saving, setSaving] = useState(false);
  // Blocks a second submit while one is under way (state lags one render).
  const savingRef = useRef(false);
  const shown = useMounted();
  const newestLoad = useNewestLoad();

  const load = useCallback(async () => {
    const live = newestLoad();
    setLoading(true);
    try {
      const reply = await apiClient.get('/users?role=AGENT');
      if (live()) setAgents(agentList(reply));
    } catch (error) {
      console.error('Error fetching agents:', error);
      if (live()) setAgents([]);
    } finally {
      if (live()) setLoading(false);
    }
  }, [newestLoad]);

  useEffect(() => {
    load();
  }, [load]);

  const closeDialog = () => {
    setAdding(false);
    setEditing(null);
    setForm(EMPTY_FORM);
  };

  const openAdd = () => {
    setEditing(null);
    setForm(EMPTY_FORM);
    setAdding(true);
  };

  const openEdit = (agent) => {
    setAdding(false);
    setEditing(agent);
    setForm({ name: agent.name ?? '', email: agent.email ?? '', password: '', phone: agent.phone ?? '' });
  };

  const submit = async (e) => {
    e.preventDefault();
    if (savingRef.current) return;
    const problem = formProblem(form, { adding });
    if (problem) {
      window.alert(problem);
      return;
    }
    savingRef.current = true;
    setSaving(true);
    try {
      const reply = adding
        ? await apiClient.post('/users', addBody(form))
        : await apiClient.put(apiPath`/users/${editing.id}`, editBody(form, editing.isActive));
      if (accepted(reply)) {
        closeDialog();
        load();
      }
    } catch (error) {
      console.error(adding ? 'Error creating agent:' : 'Error updating agent:', error);
      const message = error?.message;
      window.alert(message || (adding ? 'Failed to create agent' : 'Failed to update agent'));
    } finally {
      savingRef.current = false;
      setSaving(false);
    }
  };

  const toggle = async (agent) => {
    const next = !agent.isActive;
    try {
      const reply = await apiClient.put(apiPath`/users/${agent.id}`, { isActive: next });
      if (accepted(reply) && shown.current) {
        setAgents((list) => list.map((a) => (a.id === agent.id ? { ...a, isActive: next } : a)));
      }
    } catch (error) {
      console.error('Error updating agent status:', error);
      window.alert('Failed to update agent status');
    }
  };

  const remove = async (agent) => {
    if (!window.confirm('Are you sure you want to delete this agent?')) return;
    try {
      const reply = await apiClient.delete(apiPath`/users/${agent.id}`);
      if (reply?.success === false) {
        // The server kept the agent: so does the list.
        window.alert('Failed to delete agent');
        return;
      }
      if (shown.current) setAgents((list) => list.filter((a) => a.id !== agent.id));
    } catch (error) {
      console.error('Error deleting agent:', error);
      window.alert('Failed to delete agent');
    }
  };

  if (loading) {
    return (
      <div className="flex flex-col items-center justify-center gap-grid-gap-sm min-h-[300px] text-text-muted text-body">
        <Spinner />
        <p>Loading agents...</p>
      </div>
    );
  }

  const shownAgents = filterAgents(agents, search);
  const dialogOpen = adding || editing !== null;
  const field = (key) => ({ value: form[key], onChange: (e) => setForm((f) => ({ ...f, [key]: e.target.value })) });

  return (
    <div className="max-w-[1200px] mx-auto p-content-padding text-text-strong text-body">
      <div className="flex justify-between items-start gap-grid-gap mb-content-padding">
        <PageHead title="Agents" subtitle="Manage your collection agents and their permissions" bold tight />
        <button type="button" className={PRIMARY} onClick={openAdd}>
          <Plus size={18} aria-hidden="true" />
          <span>Add Agent</span>
        </button>
      </div>

      <div className="relative mb-content-padding">
        <Search size={18} aria-hidden="true" className="absolute top-1/2 left-grid-gap-sm -translate-y-1/2 text-text-dim" />
        <input
          className="w-full py-gap-md pr-grid-gap-sm pl-10 border border-border rounded-input bg-bg-card"
          type="text"
          placeholder="Search agents by name or email..."
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
      </div>

      {shownAgents.length === 0 ? (
        <div className="flex flex-col items-center gap-gap-sm py-12 px-content-padding border-2 border-dashed border-border rounded-card text-text-dim text-center">
          <UserCog size={40} aria-hidden="true" />
          <p className="text-text-normal text-card-heading font-semibold">No agents found</p>
          <p>Click &quot;Add Agent&quot; to create your first agent</p>
        </div>
      ) : (
        <div className="grid grid-cols-[repeat(auto-fill,minmax(280px,1fr))] gap-grid-gap">
          {shownAgents.map((a) => (
            <AgentCard key={a.id} agent={a} onToggle={toggle} onEdit={openEdit} onDelete={remove} />
          ))}
        </div>
      )}

      <Modal open={dialogOpen} onClose={closeDialog} title={adding ? 'Add New Agent' : 'Edit Agent'} size="wide" dim="half">
        <form className="flex flex-col gap-field-spacing" onSubmit={submit} noValidate>
          <div>
            <FieldLabel htmlFor="agent-name">Name *</FieldLabel>
            <TextInput id="agent-name" type="text" placeholder="Enter agent name" {...field('name')} />
          </div>
          <div>
            <FieldLabel htmlFor="agent-email">Email *</FieldLabel>
            <TextInput id="agent-email" type="email" placeholder="Enter agent email" {...field('email')} />
          </div>
          {adding ? (
            <div>
              <FieldLabel htmlFor="agent-password">Password *</FieldLabel>
              <TextInput id="agent-password" type="password" placeholder="Enter agent password" {...field('password')} />
            </div>
          ) : null}
          <div>
            <FieldLabel htmlFor="agent-phone">Phone</FieldLabel>
            <TextInput id="agent-phone" type="text" placeholder="Enter agent phone (optional)" {...field('phone')} />
          </div>
          <div className="flex gap-gap-sm mt-gap-sm">
            <button type="submit" className={PRIMARY} disabled={saving}>
              <Save size={18} aria-hidden="true" />
              <span>{adding ? 'Create Agent' : 'Update Agent'}</span>
            </button>
            <button type="button" className={CANCEL} onClick={closeDialog}>
              Cancel
            </button>
          </div>
        </form>
      </Modal>
    </div>
  );
}
