function fig = example_figure(width, height)
% EXAMPLE_FIGURE  An invisible figure the pflik examples draw in and print.
%
%   FIG = EXAMPLE_FIGURE(WIDTH, HEIGHT) opens a new invisible figure whose
%   printed size is WIDTH x HEIGHT inches; PRINT(FIG, '-dpng', '-r100',
%   FILE) then writes a PNG of 100*WIDTH x 100*HEIGHT pixels. In Octave the
%   figure is drawn by gnuplot when it is installed, which needs no
%   display (Debian: gnuplot-nox); the session's default graphics toolkit
%   is left as it is. In MATLAB the figure is an ordinary invisible one.
%
%   Example:
%     fig = example_figure(8, 4);
%     plot(1:10, (1:10).^2);
%     print(fig, '-dpng', '-r100', 'squares.png');
%     close(fig);
%
%   See also FIGURE, PRINT, GRAPHICS_TOOLKIT.

% Octave warns, once per session, that gnuplot is no longer maintained;
% it is the toolkit that prints without a display (and the default one
% when Octave runs without one).
state = warning('off', 'Octave:gnuplot-graphics');
fig = figure('visible', 'off');
if exist('OCTAVE_VERSION', 'builtin') && any(strcmp(available_graphics_toolkits(), 'gnuplot'))
    graphics_toolkit(fig, 'gnuplot');
end
warning(state);
set(fig, 'paperunits', 'inches', 'paperposition', [0 0 width height], ...
    'papersize', [width height]);
end
