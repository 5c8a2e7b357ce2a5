export { UploadPage as default } from '../upload/UploadPage'
