import { useCallback, useEffect, useState } from 'react';
import { apiClient } from '../../bridge/api.js';
import { useCommand, useNewestLoad } from '../../ui/hooks.js';
import { Button, EmptyState, ErrorBanner, FieldLabel, Modal, PageHead, Spinner, Table, TextInput } from '../../ui/primitives.jsx';
import { failureText } from '../../ui/messages.js';
import { textOf } from '../../ui/replyShape.js';
import { invitation, invitationProblem, lastLoginText, nameText, userList } from './userRules.js';

const usersService = {
  async listUsers() {
    return userList(await apiClient.get('/users'));
  },
  async inviteAgent(body) {
    return (await apiClient.post('/users/invite-agent', body))?.data;
  },
};

const EMPTY = { email: '', name: '', tempPassword: '' };
const FIELD = 'flex flex-col gap-gap-2xs mb-field-spacing';

export default function UsersScreen() {
  const [users, setUsers] = useState([]);
  const [loading, setLoading] = useState(true);
  const [pageError, setPageError] = useState('');
  const [open, setOpen] = useState(false);
  const [fields, setFields] = useState(EMPTY);
  const invite = useCommand();
  const busy = invite.busy;
  const newestLoad = useNewestLoad();

  // The first load and the one after a creation can overlap: the newest one's answer counts.
  const load = useCallback(async () => {
    const live = newestLoad();
    setPageError('');
    setLoading(true);
    try {
      const list = await usersService.listUsers();
      if (live()) setUsers(list);
    } catch (error) {
      if (live()) setPageError(failureText(error));
    } finally {
      if (live()) setLoading(false);
    }
  }, [newestLoad]);

  useEffect(() => {
    load();
  }, [load]);

  const close = () => {
    if (invite.busy) return;
    setOpen(false);
    setFields(EMPTY);
    invite.setMessage('');
  };

  const create = (e) => {
    e?.preventDefault();
    invite.run(async (show) => {
      const problem = invitationProblem(fields);
      if (problem) {
        show(problem);
        return;
      }
      await usersService.inviteAgent(invitation(fields));
      setOpen(false);
      setFields(EMPTY);
      await load();
    });
  };

  const field = (key) => ({ value: fields[key], disabled: busy, onChange: (e) => setFields((f) => ({ ...f, [key]: e.target.value })) });

  return (
    <div className="max-w-[1000px] p-8 text-text-heading">
      <PageHead title="Users" tone="report" size="lg" className="mb-grid-gap" actions={<Button onClick={() => setOpen(true)}>Create Agent</Button>} />
      <ErrorBanner message={pageError} />
      {loading ? (
        <div className="flex justify-center p-8">
          <Spinner />
        </div>
      ) : users.length === 0 ? (
        <EmptyState tone="list">No users in this organization yet.</EmptyState>
      ) : (
        <Table data-testid="users-table">
          <thead>
            <tr>
              <th>Email</th>
              <th>Name</th>
              <th>Role</th>
              <th>Status</th>
              <th>Last Login</th>
            </tr>
          </thead>
          <tbody>
            {users.map((u, i) => (
              <tr key={u.id ?? i}>
                <td>{textOf(u.email)}</td>
                <td>{nameText(u.name)}</td>
                <td>{textOf(u.role)}</td>
                <td>{u.isActive === true ? 'Active' : 'Inactive'}</td>
                <td>{lastLoginText(u.lastLogin)}</td>
              </tr>
            ))}
          </tbody>
        </Table>
      )}
      <div className="mt-content-padding py-grid-gap px-card-padding border border-border-sidebar rounded-button bg-bg-sidebar">
        <div className="text-card-heading font-medium">Permissions</div>
        <p className="mt-gap-xs text-text-subdued text-body">
          Permissions — Coming soon. In the current MVP, every Agent user in this organization has the same access to debtor data.
        </p>
      </div>

      <Modal open={open} onClose={close} title="Create Agent User">
        <form onSubmit={create} noValidate>
          <ErrorBanner message={invite.message} />
          <div className={FIELD}>
            <FieldLabel htmlFor="invite-email">Email</FieldLabel>
            <TextInput id="invite-email" type="email" autoFocus {...field('email')} />
          </div>
          <div className={FIELD}>
            <FieldLabel htmlFor="invite-name">Name (optional)</FieldLabel>
            <TextInput id="invite-name" type="text" {...field('name')} />
          </div>
          <div className={FIELD}>
            <FieldLabel htmlFor="invite-password">Temporary password</FieldLabel>
            <TextInput id="invite-password" type="password" placeholder="At least 8 characters" {...field('tempPassword')} />
          </div>
          <p className="text-text-subdued text-label">
            Deliver this password to the user out of band. It is not emailed automatically. The user can change it after their first login.
          </p>
          <div className="flex gap-gap-sm mt-grid-gap">
            <Button variant="ghost" className="flex-1" onClick={close} disabled={busy}>
              Cancel
            </Button>
            <Button type="submit" className="flex-1" loading={busy}>
              {busy ? 'Creating...' : 'Create'}
            </Button>
          </div>
        </form>
      </Modal>
    </div>
  );
}
