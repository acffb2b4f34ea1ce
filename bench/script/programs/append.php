<?php
$t = '';
for ($i = 1; $i <= 100000; $i++) { $t = $t . 'x'; }
echo $t;
