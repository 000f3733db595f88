import { useCallback, useEffect, useRef, useState } from 'react';
import FullCalendar from '@fullcalendar/react';
import dayGridPlugin from '@fullcalendar/daygrid';
import timeGridPlugin from '@fullcalendar/timegrid';
import interactionPlugin from '@fullcalendar/interaction';
import listPlugin from '@fullcalendar/list';
import { Plus, RefreshCw, Trash2, X } from 'lucide-react';
import { calendarService } from './calendarService.js';
import {
  DEFAULT_COLOUR,
  EVENT_TYPES,
  VIEWS,
  entryForm,
  inputValue,
  newEventForm,
  requestRange,
  selectionForm,
  toEntry,
} from './calendarRules.js';
import { LoadingRing } from './LoadingRing.jsx';
import './calendar.css';

const PLUGINS = [dayGridPlugin, timeGridPlugin, interactionPlugin, listPlugin];

function EventDialog({ editing, form, setForm, busy, onSave, onDelete, onClose }) {
  const field = (name) => (e) => setForm({ ...form, [name]: e.target.value });
  const label = 'block text-sm font-medium text-gray-700 mb-1';
  const input = 'w-full border border-gray-300 rounded-md px-3 py-2 focus:outline-none focus:ring-2 focus:ring-blue-500';
  return (
    <div className="fixed inset-0 bg-black bg-opacity-50 flex items-center justify-center z-50">
      <div className="bg-white rounded-lg shadow-xl w-full max-w-md max-h-[90vh] overflow-y-auto" role="dialog" aria-modal="true">
        <div className="flex items-center justify-between p-4 border-b">
          <h2 className="text-xl font-semibold">{editing ? 'Edit Event' : 'New Event'}</h2>
          <button type="button" aria-label="Close" className="text-gray-500 hover:text-gray-700" onClick={onClose}>
            <X size={20} />
          </button>
        </div>
        <div className="p-4 space-y-4">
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
              onChange={(e) => setForm({ ...form, allDay: e.target.checked })}
            />
            <label htmlFor="event-all-day" className="text-sm text-gray-700">
              All day event
            </label>
          </div>
          <div>
            <label htmlFor="event-type" className={label}>
              Event Type
            </label>
            <select id="event-type" className={input} value={form.eventType} onChange={field('eventType')}>
              {EVENT_TYPES.map((type) => (
                <option key={type.value} value={type.value}>
                  {type.label}
                </option>
              ))}
            </select>
          </div>
        </div>
        <div className="flex items-center justify-end gap-2 p-4 border-t">
          {editing && (
            <button
              type="button"
              className="mr-auto flex items-center gap-1 px-4 py-2 bg-red-50 text-red-600 rounded-md hover:bg-red-100 disabled:opacity-50"
              disabled={busy}
              onClick={onDelete}
            >
              <Trash2 size={16} />
              Delete
            </button>
          )}
          <button type="button" className="px-4 py-2 bg-gray-100 text-gray-700 rounded-md hover:bg-gray-200" onClick={onClose}>
            Cancel
          </button>
          <button
            type="button"
            className="px-4 py-2 bg-blue-600 text-white rounded-md hover:bg-blue-700 disabled:opacity-50"
            disabled={busy}
            onClick={onSave}
          >
            {editing ? 'Update' : 'Create'}
          </button>
        </div>
      </div>
    </div>
  );
}

export default function CalendarScreen() {
  const calendarRef = useRef(null);
  const alive = useRef(true);
  const [entries, setEntries] = useState([]);
  const [loading, setLoading] = useState(true);
  const [view, setView] = useState('dayGridMonth');
  const [shownDate, setShownDate] = useState(() => new Date());
  const [dialogOpen, setDialogOpen] = useState(false);
  const [editing, setEditing] = useState(null);
  const [form, setForm] = useState(() => newEventForm(new Date()));
  const [busy, setBusy] = useState(false);
  const [generating, setGenerating] = useState(false);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const load = useCallback(async (date) => {
    setLoading(true);
    const { startDate, endDate } = requestRange(date);
    try {
      const reply = await calendarService.getEvents(startDate, endDate);
      if (alive.current && reply?.success === true) setEntries(Array.isArray(reply.data) ? reply.data.map(toEntry) : []);
    } catch (failure) {
      console.error('Error fetching events:', failure);
    } finally {
      if (alive.current) setLoading(false);
    }
  }, []);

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
    setShownDate(calendar.getDate());
  };

  const openDialog = (editedEntry, nextForm) => {
    setEditing(editedEntry);
    setForm(nextForm);
    setDialogOpen(true);
  };

  const closeDialog = () => {
    setDialogOpen(false);
    setEditing(null);
  };

  const save = async () => {
    if (busy) return;
    setBusy(true);
    try {
      if (editing) await calendarService.updateEvent(editing.id, form);
      else await calendarService.createEvent(form);
      if (!alive.current) return;
      closeDialog();
      await load(shownDate);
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
      await load(shownDate);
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
      await load(shownDate);
      if (alive.current) window.alert('Events generated successfully!');
    } catch (failure) {
      console.error('Error generating events:', failure);
      if (alive.current) window.alert('Failed to generate events');
    } finally {
      if (alive.current) setGenerating(false);
    }
  };

  if (loading) return <LoadingRing />;

  const viewButton = (key) =>
    key === view ? 'px-3 py-1.5 rounded-md text-sm bg-blue-600 text-white' : 'px-3 py-1.5 rounded-md text-sm bg-gray-100 text-gray-700 hover:bg-gray-200';
  const navButton = 'px-3 py-1.5 rounded-md text-sm bg-gray-100 text-gray-700 hover:bg-gray-200';

  return (
    <div className="container mx-auto px-4 py-6">
      <div className="flex items-center justify-between mb-6">
        <div>
          <h1 className="text-2xl font-bold text-gray-900">Calendar</h1>
          <p className="text-gray-600">Manage your events and deadlines</p>
        </div>
        <div className="flex gap-2">
          <button
            type="button"
            className="flex items-center gap-2 px-4 py-2 bg-purple-600 text-white rounded-md hover:bg-purple-700 disabled:opacity-50"
            disabled={generating}
            onClick={generate}
          >
            <RefreshCw size={16} />
            Generate Events
          </button>
          <button
            type="button"
            className="flex items-center gap-2 px-4 py-2 bg-blue-600 text-white rounded-md hover:bg-blue-700"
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
      <div className="bg-white rounded-lg shadow border border-gray-200 p-4">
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
          select={(selection) => openDialog(null, selectionForm(selection))}
          eventClick={(info) => {
            info.jsEvent.preventDefault();
            openDialog({ id: info.event.id }, entryForm(info.event));
          }}
        />
      </div>
      {dialogOpen && (
        <EventDialog editing={editing} form={form} setForm={setForm} busy={busy} onSave={save} onDelete={remove} onClose={closeDialog} />
      )}
    </div>
  );
}
