import DataUploadScreen from './DataUploadScreen.jsx';

export default {
  paths: ['/upload'],
  title: 'Data Upload',
  sidebar: { label: 'Data Upload', icon: 'Upload' },
  component: DataUploadScreen,
};
