<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<title>ZT-OMU - Export</title>
<link rel="stylesheet" href="omu.css">
<script src="jquery.min.js"></script>
<script src="omu.js"></script>
</head>
<body>
<nav id="menu"></nav>
<div id="content">
<h1>Export</h1>
<p>The register table and the dictionary that a supervisory system imports.</p>
<input type="button" id="export" value="Generate the SIC files" class="btn_green" onmouseover="this.className='btn_green_hover'" onmouseout="this.className='btn_green'" onclick="run_export()">
<div id="page"></div>
<div id="id_load"></div>
</div>
<script>
function run_export() {
  set_text("page", "<b>Generating...</b>");
  $.get("cgi/regexport.cgi", function (data) {
    $("#page").html(data);
    set_text("id_load", '<a id="download_registertable" href="registertable.sic" download>Download registertable.sic</a>' +
             ' &nbsp; <a id="download_dictionary" href="dictionary.sic" download>Download dictionary.sic</a>');
  });
}
</script>
</body>
</html>
