import { useCallback, useEffect, useRef, useState } from 'react';
import { Calendar, Mail, Pencil, Phone, Plus, Save, Search, Shield, Trash2, UserCheck, UserCog, UserX, X } from 'lucide-react';
import { apiClient, apiPath } from '../../bridge/api.js';
import { useMounted, useNewestLoad } from '../../ui/hooks.js';
import { accepted, addBody, agentList, editBody, filterAgents, formProblem, roleLabel } from './agentRules.js';
import './agents.css';

const EMPTY_FORM = { name: '', email: '', password: '', phone: '' };

function joined(createdAt) {
  const d = new Date(createdAt);
  return Number.isNaN(d.getTime()) ? '' : d.toLocaleDateString();
}

function AgentCard({ agent, onToggle, onEdit, onDelete }) {
  const name = agent.name ?? '';
  return (
    <div className="agents-card" data-agent-id={agent.id}>
      <div className="agents-card__top">
        <div className="agents-card__who">
          <div className="agents-card__avatar" aria-hidden="true">
            {name.charAt(0).toUpperCase()}
          </div>
          <div className="agents-card__identity">
            <div className="agents-card__name">{name}</div>
            <div className="agents-card__email">
              <Mail size={14} aria-hidden="true" />
              <span className="agents-card__email-text" title={agent.email}>
                {agent.email}
              </span>
            </div>
          </div>
        </div>
        <div className="agents-card__actions">
          <button
            type="button"
            className={agent.isActive ? 'agents-icon-btn agents-icon-btn--active' : 'agents-icon-btn agents-icon-btn--inactive'}
            title={agent.isActive ? 'Deactivate' : 'Activate'}
            aria-label={agent.isActive ? 'Deactivate' : 'Activate'}
            onClick={() => onToggle(agent)}
          >
            {agent.isActive ? <UserCheck size={18} aria-hidden="true" /> : <UserX size={18} aria-hidden="true" />}
          </button>
          <button type="button" className="agents-icon-btn" title="Edit" aria-label="Edit" onClick={() => onEdit(agent)}>
            <Pencil size={18} aria-hidden="true" />
          </button>
          <button type="button" className="agents-icon-btn agents-icon-btn--delete" title="Delete" aria-label="Delete" onClick={() => onDelete(agent)}>
            <Trash2 size={18} aria-hidden="true" />
          </button>
        </div>
      </div>
      <div className="agents-card__details">
        {agent.phone ? (
          <div className="agents-card__line">
            <Phone size={14} aria-hidden="true" />
            <span>{agent.phone}</span>
          </div>
        ) : null}
        <div className="agents-card__line">
          <Shield size={14} aria-hidden="true" />
          <span>{roleLabel(agent.role)}</span>
          <span className={agent.isActive ? 'agents-badge agents-badge--active' : 'agents-badge agents-badge--inactive'}>
            {agent.isActive ? 'Active' : 'Inactive'}
          </span>
        </div>
        <div className="agents-card__line">
          <Calendar size={14} aria-hidden="true" />
          <span>Joined {joined(agent.createdAt)}</span>
        </div>
      </div>
    </div>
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
      <div className="agents-loading">
        <div className="agents-spinner" role="status" aria-label="Loading" />
        <p>Loading agents...</p>
      </div>
    );
  }

  const shownAgents = filterAgents(agents, search);
  const dialogOpen = adding || editing !== null;
  const field = (key) => ({ value: form[key], onChange: (e) => setForm((f) => ({ ...f, [key]: e.target.value })) });

  return (
    <div className="agents-page">
      <div className="agents-head">
        <div>
          <h1 className="agents-title">Agents</h1>
          <p className="agents-subtitle">Manage your collection agents and their permissions</p>
        </div>
        <button type="button" className="agents-btn agents-btn--primary" onClick={openAdd}>
          <Plus size={18} aria-hidden="true" />
          <span>Add Agent</span>
        </button>
      </div>

      <div className="agents-search">
        <Search size={18} aria-hidden="true" className="agents-search__icon" />
        <input
          className="agents-search__input"
          type="text"
          placeholder="Search agents by name or email..."
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
      </div>

      {shownAgents.length === 0 ? (
        <div className="agents-empty">
          <UserCog size={40} aria-hidden="true" />
          <p className="agents-empty__title">No agents found</p>
          <p className="agents-empty__text">Click &quot;Add Agent&quot; to create your first agent</p>
        </div>
      ) : (
        <div className="agents-grid">
          {shownAgents.map((a) => (
            <AgentCard key={a.id} agent={a} onToggle={toggle} onEdit={openEdit} onDelete={remove} />
          ))}
        </div>
      )}

      {dialogOpen ? (
        <div className="agents-dialog__backdrop" onClick={closeDialog}>
          <form className="agents-dialog" role="dialog" aria-modal="true" onClick={(e) => e.stopPropagation()} onSubmit={submit} noValidate>
            <div className="agents-dialog__header">
              <h2 className="agents-dialog__title">{adding ? 'Add New Agent' : 'Edit Agent'}</h2>
              <button type="button" className="agents-icon-btn" aria-label="Close" onClick={closeDialog}>
                <X size={20} aria-hidden="true" />
              </button>
            </div>
            <label className="agents-field">
              <span>Name *</span>
              <input className="input" type="text" placeholder="Enter agent name" {...field('name')} />
            </label>
            <label className="agents-field">
              <span>Email *</span>
              <input className="input" type="email" placeholder="Enter agent email" {...field('email')} />
            </label>
            {adding ? (
              <label className="agents-field">
                <span>Password *</span>
                <input className="input" type="password" placeholder="Enter agent password" {...field('password')} />
              </label>
            ) : null}
            <label className="agents-field">
              <span>Phone</span>
              <input className="input" type="text" placeholder="Enter agent phone (optional)" {...field('phone')} />
            </label>
            <div className="agents-dialog__actions">
              <button type="submit" className="agents-btn agents-btn--primary" disabled={saving}>
                <Save size={18} aria-hidden="true" />
                <span>{adding ? 'Create Agent' : 'Update Agent'}</span>
              </button>
              <button type="button" className="agents-btn agents-btn--cancel" onClick={closeDialog}>
                Cancel
              </button>
            </div>
          </form>
        </div>
      ) : null}
    </div>
  );
}
