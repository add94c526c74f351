// The web backends, one entry point each, in one program: the flash holds their shared code once.
#pragma once

namespace omu::web::cgi {

// The end of a request that rewrites settings: the failure text, or the reload of the programs
// that read them and the done text. Returns the program's status (0).
int end_save(bool saved, const char* failed, const char* done);

int command_to_plugin_main(int argc, char** argv);
int nonlinearity_main(int argc, char** argv);
int overview_main(int argc, char** argv);
int panel_main(int argc, char** argv);
int reload_omu_main(int argc, char** argv);
int reset_user_offset_main(int argc, char** argv);
int sat_offset_main(int argc, char** argv);
int save_inputs_main(int argc, char** argv);

}  // namespace omu::web::cgi
