import { apiClient, apiPath } from '../../bridge/index.js';
import { eventBody, eventsPath } from './calendarRules.js';

// The calendar's five calls to the API server (an event id goes into the path as one
// percent-encoded segment). Each failure is written to the console and passed on unchanged.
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
  updateEvent: (id, form) => logged(() => apiClient.put(apiPath`/calendar/events/${id}`, eventBody(form))),
  deleteEvent: (id) => logged(() => apiClient.delete(apiPath`/calendar/events/${id}`)),
  generateEvents: () => logged(() => apiClient.post('/calendar/generate')),
};
