import { API_ORIGIN, apiPath, sendRequest } from '../../bridge/api.js';

// Roles and user permissions on the API server, as direct requests: the status is judged first
// ("{context}{status}" for a reply that is not a success), then the body is parsed. A role or
// user id goes into the path as one percent-encoded segment.
async function request(method, path, context, body) {
  const reply = await sendRequest(API_ORIGIN + path, { method, body });
  if (!reply.ok) throw new Error(`${context}${reply.status}`);
  return reply.json();
}

export const permissionService = {
  getRoles: () => request('GET', '/permissions/roles', 'Failed to fetch roles: '),
  getRole: (id) => request('GET', apiPath`/permissions/roles/${id}`, 'Failed to fetch role: '),
  createRole: (role) => request('POST', '/permissions/roles', 'Failed to create role: ', role),
  updateRole: (id, role) => request('PUT', apiPath`/permissions/roles/${id}`, 'Failed to update role: ', role),
  deleteRole: (id) => request('DELETE', apiPath`/permissions/roles/${id}`, 'Failed to delete role: '),
  getUserPermissions: (id) => request('GET', apiPath`/permissions/users/${id}`, 'Failed to fetch user permissions: '),
  updateUserPermissions: (id, permissions) =>
    request('PUT', apiPath`/permissions/users/${id}`, 'Failed to update user permissions: ', permissions),
};
