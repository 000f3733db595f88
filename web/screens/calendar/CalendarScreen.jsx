import { memo, useCallback, useEffect, useRef, useState } from 'react';
import FullCalendar from '@fullcalendar/react';
import dayGridPlugin from '@fullcalendar/daygrid';
import timeGridPlugin from '@fullcalendar/timegrid';
import interactionPlugin from '@fullcalendar/interaction';
import listPlugin from '@fullcalendar/list';
import { Plus, RefreshCw, Trash2 } from 'lucide-react';
import { calendarService } from './calendarService.js';
import {
  DEFAULT_COLOUR,
  VIEWS,
  entryForm,
  inputValue,
  newEventForm,
  requestRange,
  selectionForm,
  toEntry,
  typeChoices,
} from './calendarRules.js';
import { useMounted, useNewestLoad } from '../../ui/hooks.js';
import { Modal } from '../../ui/primitives.jsx';
import { LoadingRing } from './LoadingRing.jsx';
import './calendar.css';

const PLUGINS = [dayGridPlugin, timeGridPlugin, interactionPlugin, listPlugin];

// The dialog keeps its form to itself: a keystroke draws the dialog again, never the page and its
// calendar. It starts from `initialForm` each time it opens (the page mounts it afresh).
function EventDialog({ editing, initialForm, busy, onSave, onDelete, onClose }) {
  const [form, setForm] = useState(initialForm);
  const field = (name) => (e) => setForm((current) => ({ ...current, [name]: e.target.value }));
  const label = 'block text-sm font-medium text-text-normal mb-1';
  const input = 'w-full border border-border-strong rounded-md px-3 py-2 focus:outline-none focus:ring-2 focus:ring-info';
  return (
    <Modal
      open
      layout="sheet"
      size="sheet"
      dim="half"
      closeOnOverlayClick={false}
      title={editing ? 'Edit Event' : 'New Event'}
      onClose={onClose}
      footer={
        <>
          {editing && (
            <button
              type="button"
              className="mr-auto flex items-center gap-1 px-4 py-2 bg-danger-tint text-danger rounded-md hover:bg-badge-danger-bg disabled:opacity-50"
              disabled={busy}
              onClick={onDelete}
            >
              <Trash2 size={16} />
              Delete
            </button>
          )}
          <button type="button" className="px-4 py-2 bg-bg-subtle text-text-normal rounded-md hover:bg-border" onClick={onClose}>
            Cancel
          </button>
          <button
            type="button"
            className="px-4 py-2 bg-info-strong text-text-on-accent rounded-md hover:bg-info-dark disabled:opacity-50"
            disabled={busy}
            onClick={() => onSave(form)}
          >
            {editing ? 'Update' : 'Create'}
          </button>
        </>
      }
    >
      <div>
        <label htmlFor="event-title" className={label}>
          Title *
        </label>
        <input id="event-title" type="text" className={input} placeholder="Event title" value={form.title} onChange={field('title')} />
      </div>
      <div>
        <label htmlFor="event-description" className={label}>
          Description
        </label>
        <textarea
          id="event-description"
          rows={3}
          className={input}
          placeholder="Event description"
          value={form.description}
          onChange={field('description')}
        />
      </div>
      <div className="grid grid-cols-2 gap-4">
        <div>
          <label htmlFor="event-start" className={label}>
            Start
          </label>
          <input id="event-start" type="datetime-local" className={input} value={inputValue(form.startDate)} onChange={field('startDate')} />
        </div>
        <div>
          <label htmlFor="event-end" className={label}>
            End
          </label>
          <input id="event-end" type="datetime-local" className={input} value={inputValue(form.endDate)} onChange={field('endDate')} />
        </div>
      </div>
      <div className="flex items-center">
        <input
          id="event-all-day"
          type="checkbox"
          className="mr-2"
          checked={!!form.allDay}
          onChange={(e) => setForm((current) => ({ ...current, allDay: e.target.checked }))}
        />
        <label htmlFor="event-all-day" className="text-sm text-text-normal">
          All day event
        </label>
      </div>
      <div>
        <label htmlFor="event-type" className={label}>
          Event Type
        </label>
        <select id="event-type" className={input} value={form.eventType} onChange={field('eventType')}>
          {typeChoices(form.eventType).map((type) => (
            <option key={type.value} value={type.value}>
              {type.label}
            </option>
          ))}
        </select>
      </div>
    </Modal>
  );
}

// The calendar view draws again only when its own settings change (the entries, the view, the
// shown date): never for the page's other state, such as an open dialog or a running request.
const CalendarView = memo(function CalendarView({ calendarRef, view, shownDate, entries, onSelect, onEntryClick }) {
  return (
    <FullCalendar
      ref={calendarRef}
      plugins={PLUGINS}
      headerToolbar={false}
      initialView={view}
      initialDate={shownDate}
      events={entries}
      selectable
      selectMirror
      dayMaxEvents
      weekends
      height="auto"
      eventColor={DEFAULT_COLOUR}
      select={onSelect}
      eventClick={onEntryClick}
    />
  );
});

export default function CalendarScreen() {
  const calendarRef = useRef(null);
  const alive = useMounted();
  const [entries, setEntries] = useState([]);
  const [loading, setLoading] = useState(true);
  const [view, setView] = useState('dayGridMonth');
  const [shownDate, setShownDate] = useState(() => new Date());
  // The shown date as the reloads after a save, a delete or a generation read it when they start.
  const shown = useRef(shownDate);
  // The open dialog: the edited entry (null for a new event) and the form it starts from.
  const [dialog, setDialog] = useState(null);
  const [busy, setBusy] = useState(false);
  const [generating, setGenerating] = useState(false);
  const beginLoad = useNewestLoad();

  // Only the newest load counts: a reply of a load that a later one has replaced is dropped.
  const load = useCallback(
    async (date) => {
      const live = beginLoad();
      setLoading(true);
      const { startDate, endDate } = requestRange(date);
      try {
        const reply = await calendarService.getEvents(startDate, endDate);
        if (live() && reply?.success === true) setEntries(Array.isArray(reply.data) ? reply.data.map(toEntry) : []);
      } catch (failure) {
        console.error('Error fetching events:', failure);
      } finally {
        if (live()) setLoading(false);
      }
    },
    [beginLoad],
  );
  const reload = () => load(shown.current);

  useEffect(() => {
    load(shownDate);
  }, [shownDate, load]);

  const api = () => calendarRef.current?.getApi();

  const changeView = (key) => {
    setView(key);
    api()?.changeView(key);
  };

  const move = (step) => {
    const calendar = api();
    if (!calendar) return;
    calendar[step]();
    shown.current = calendar.getDate();
    setShownDate(shown.current);
  };

  // Each opening mounts a new dialog that starts from the given form.
  const openings = useRef(0);
  const openDialog = useCallback((editedEntry, form) => {
    openings.current += 1;
    setDialog({ key: openings.current, editing: editedEntry, form });
  }, []);
  const onSelect = useCallback((selection) => openDialog(null, selectionForm(selection)), [openDialog]);
  const onEntryClick = useCallback(
    (info) => {
      info.jsEvent.preventDefault();
      openDialog({ id: info.event.id }, entryForm(info.event));
    },
    [openDialog],
  );

  const closeDialog = () => setDialog(null);
  const editing = dialog?.editing ?? null;

  const save = async (form) => {
    if (busy) return;
    setBusy(true);
    try {
      if (editing) await calendarService.updateEvent(editing.id, form);
      else await calendarService.createEvent(form);
      if (!alive.current) return;
      closeDialog();
      await reload();
    } catch (failure) {
      console.error('Error saving event:', failure);
      if (alive.current) window.alert('Failed to save event');
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  const remove = async () => {
    if (!editing || busy) return;
    if (!window.confirm('Are you sure you want to delete this event?')) return;
    setBusy(true);
    try {
      await calendarService.deleteEvent(editing.id);
      if (!alive.current) return;
      closeDialog();
      await reload();
    } catch (failure) {
      console.error('Error deleting event:', failure);
      if (alive.current) window.alert('Failed to delete event');
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  const generate = async () => {
    if (generating || !window.confirm('Generate events from debtor data?')) return;
    setGenerating(true);
    try {
      await calendarService.generateEvents();
      if (!alive.current) return;
      await reload();
      if (alive.current) window.alert('Events generated successfully!');
    } catch (failure) {
      console.error('Error generating events:', failure);
      if (alive.current) window.alert('Failed to generate events');
    } finally {
      if (alive.current) setGenerating(false);
    }
  };

  if (loading) return <LoadingRing />;

  const navButton = 'px-3 py-1.5 rounded-md text-sm bg-bg-subtle text-text-normal hover:bg-border';
  const viewButton = (key) => (key === view ? 'px-3 py-1.5 rounded-md text-sm bg-info-strong text-text-on-accent' : navButton);

  return (
    <div className="container mx-auto px-4 py-6">
      <div className="flex items-center justify-between mb-6">
        <div>
          <h1 className="text-2xl font-bold text-text-strong">Calendar</h1>
          <p className="text-text-secondary">Manage your events and deadlines</p>
        </div>
        <div className="flex gap-2">
          <button
            type="button"
            className="flex items-center gap-2 px-4 py-2 bg-purple text-text-on-accent rounded-md hover:bg-purple-dark disabled:opacity-50"
            disabled={generating}
            onClick={generate}
          >
            <RefreshCw size={16} />
            Generate Events
          </button>
          <button
            type="button"
            className="flex items-center gap-2 px-4 py-2 bg-info-strong text-text-on-accent rounded-md hover:bg-info-dark"
            onClick={() => openDialog(null, newEventForm(new Date()))}
          >
            <Plus size={16} />
            Add Event
          </button>
        </div>
      </div>
      <div className="flex items-center justify-between mb-4">
        <div className="flex gap-2">
          {VIEWS.map(({ key, label }) => (
            <button key={key} type="button" className={viewButton(key)} aria-pressed={key === view} onClick={() => changeView(key)}>
              {label}
            </button>
          ))}
        </div>
        <div className="flex gap-2">
          <button type="button" className={navButton} aria-label="Previous" onClick={() => move('prev')}>
            ←
          </button>
          <button type="button" className={navButton} onClick={() => move('today')}>
            Today
          </button>
          <button type="button" className={navButton} aria-label="Next" onClick={() => move('next')}>
            →
          </button>
        </div>
      </div>
      <div className="bg-bg-card rounded-lg shadow border border-border p-4">
        <CalendarView
          calendarRef={calendarRef}
          view={view}
          shownDate={shownDate}
          entries={entries}
          onSelect={onSelect}
          onEntryClick={onEntryClick}
        />
      </div>
      {dialog && (
        <EventDialog
          key={dialog.key}
          editing={editing}
          initialForm={dialog.form}
          busy={busy}
          onSave={save}
          onDelete={remove}
          onClose={closeDialog}
        />
      )}
    </div>
  );
}
