import { apiClient } from '../../bridge/index.js';
import { eventBody, eventsPath } from './calendarRules.js';

// The calendar's five calls to the API server. Each failure is written to the console and
// passed on unchanged.
async function logged(call) {
  try {
    return await call();
  } catch (failure) {
    console.error('Calendar service error:', failure);
    throw failure;
  }
}

export const calendarService = {
  getEvents: (startDate, endDate) => logged(() => apiClient.get(eventsPath(startDate, endDate))),
  createEvent: (form) => logged(() => apiClient.post('/calendar/events', eventBody(form))),
  updateEvent: (id, form) => logged(() => apiClient.put(`/calendar/events/${id}`, eventBody(form))),
  deleteEvent: (id) => logged(() => apiClient.delete(`/calendar/events/${id}`)),
  generateEvents: () => logged(() => apiClient.post('/calendar/generate')),
};
